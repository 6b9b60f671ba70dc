// The history's storage and the arithmetic of its view.
#include <gtest/gtest.h>

#include "chat/History.h"

namespace {

using zv::chat::THistoryGeometry;
using zv::chat::TMessageHistory;

TEST(History, EntriesKeepFaceLabelAndTextCutToTheRecordsLimits) {
  TMessageHistory h;
  h.Add(-3, std::string(300, 't'), std::string(25, 'n'));
  h.Add(4, "", "");
  ASSERT_EQ(h.Count(), 2u);
  const auto first = h.Read(0);
  EXPECT_EQ(first.face, -3);
  EXPECT_EQ(first.nick, std::string(20, 'n'));
  EXPECT_EQ(first.text, std::string(255, 't'));
  EXPECT_EQ(zv::chat::RowLabel(first), std::string(20, 'n') + " > ");
  EXPECT_EQ(zv::chat::RowLabel(h.Read(1)), " > ");
}

TEST(History, EntriesStayInPlaceAcrossChunksAndCostAboutTheirSize) {
  TMessageHistory h;
  h.Add(0, "first", "a");
  const auto* first = &h.Entry(0);
  for (int i = 1; i < 10000; ++i) h.Add(i, std::to_string(i), "b");
  EXPECT_EQ(&h.Entry(0), first);  // appending never moves older entries
  EXPECT_EQ(h.Read(9999).text, "9999");
  EXPECT_EQ(h.Read(4096).face, 4096);
  EXPECT_LT(h.AllocatedBytes(), 2 * 288 * h.Count());
}

// R = 5 with a 397-pixel drawing and 68-pixel rows; the comparison is with N - 1.
TEST(HistoryGeometry, FirstRowAfterAnAppend) {
  const THistoryGeometry g;
  ASSERT_EQ(g.Rows(), 5);
  const struct {
    std::size_t n, first;
  } cases[] = {{1, 0}, {5, 0}, {6, 0}, {7, 2}, {8, 3}, {100, 95}};
  for (const auto& c : cases) EXPECT_EQ(g.FirstRow(c.n), c.first) << "N = " << c.n;

  THistoryGeometry exact;  // a drawing exactly 5 rows high
  exact.view_height = 340;
  EXPECT_EQ(exact.FirstRow(6), 0u);  // row 5 starts at the bottom edge: not visible at all
  EXPECT_EQ(exact.FirstRow(7), 2u);
}

TEST(HistoryGeometry, RowPositionsAndTheEstimatedLabelWidth) {
  const THistoryGeometry g;
  EXPECT_EQ(g.RowTop(7, 5), 136);
  EXPECT_EQ(g.LabelX(), 88);
  EXPECT_EQ(g.TextX(5 + 3), 142);  // a 5-character name and " > "
  // Rows below the bottom edge are not drawn: six rows start inside 397 pixels.
  EXPECT_EQ(g.EndRow(0, 100), 6u);
  EXPECT_EQ(g.EndRow(95, 100), 100u);
  EXPECT_EQ(g.EndRow(101, 100), 101u);  // past the last entry: nothing
}

}  // namespace

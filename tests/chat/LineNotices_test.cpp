// The rules of the notices of lines that arrive in the background, step by step: what comes
// in, and what the window is asked to do on the desktop.
#include <gtest/gtest.h>

#include "chat/LineNotices.h"

namespace zv::chat {
namespace {

// Background lines of another member, in room "r" unless said otherwise.
TArrivedLine Line(std::string text, std::string room = "r") {
  return {std::move(room), false, false, "Bob", std::move(text)};
}
// A `replaces` of 0 expects a fresh notice; any other value is the id of the standing notice whose
// place the new one takes, as in Show("2", 7).
TShowNotice Show(std::string start, std::uint32_t replaces = 0, std::string room = "r") {
  return {std::move(room), replaces, "Bob", std::move(start)};
}

// The service's reply to a notice asked for in `room`. An id of 0 stands for no notice shown, so
// the next line is expected with `replaces` 0 again.
struct TAnswer {
  std::string room;
  std::uint32_t id;
};
struct TClosed {
  std::uint32_t id;
};
struct TFront {};
using TEvent = std::variant<TArrivedLine, TAnswer, TClosed, TFront>;
// `expected` is the whole list of actions for the event, so {} asserts that nothing is asked of
// the desktop.
struct TStep {
  TEvent event;
  TNoticeActions expected;
};
struct TCase {
  const char* name;
  std::vector<TStep> steps;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
  // bytes of the struct.
  friend void PrintTo(const TCase& c, std::ostream* out) { *out << c.name; }
};

TArrivedLine Own() {
  TArrivedLine line = Line("mine");
  line.own = true;
  return line;
}
TArrivedLine InFront() {
  TArrivedLine line = Line("seen");
  line.in_front = true;
  return line;
}

// Steps of a case build on each other. With "1" unanswered, "2" and "3" ask for nothing; answer 7
// then brings Show("3", 7), and "2" is never shown. The second answer finds nothing waiting, so
// "4" goes out at once.
const TCase kCases[] = {
    {"a line in the background is shown", {{Line("hi"), {Show("hi")}}}},
    {"nothing for our own lines or while in front", {{Own(), {}}, {InFront(), {}}}},
    {"a later line replaces the standing notice",
     {{Line("1"), {Show("1")}}, {TAnswer{"r", 7}, {}}, {Line("2"), {Show("2", 7)}}}},
    {"lines while the first is on its way: the latest follows it, in its place",
     {{Line("1"), {Show("1")}},
      {Line("2"), {}},
      {Line("3"), {}},
      {TAnswer{"r", 7}, {Show("3", 7)}},
      {TAnswer{"r", 7}, {}},
      {Line("4"), {Show("4", 7)}}}},
    {"one notice for each room",
     {{Line("1"), {Show("1")}},
      {Line("x", "s"), {Show("x", 0, "s")}},
      {TAnswer{"s", 9}, {}},
      {TAnswer{"r", 7}, {}},
      {Line("y", "s"), {Show("y", 9, "s")}}}},
    {"no notification service: each line is tried again, nothing else",
     {{Line("1"), {Show("1")}}, {TAnswer{"r", 0}, {}}, {Line("2"), {Show("2")}}}},
    {"coming to the front withdraws the standing notice",
     {{Line("1"), {Show("1")}},
      {TAnswer{"r", 7}, {}},
      {TFront{}, {TWithdrawNotice{7}}},
      {Line("2"), {Show("2")}}}},
    {"coming to the front while a notice is on its way withdraws it once it is there",
     {{Line("1"), {Show("1")}}, {TFront{}, {}}, {TAnswer{"r", 7}, {TWithdrawNotice{7}}}}},
    {"a line after coming to the front keeps the notice on its way",
     {{Line("1"), {Show("1")}},
      {TFront{}, {}},
      {Line("2"), {}},
      {TAnswer{"r", 7}, {Show("2", 7)}}}},
    {"a notice the user closed is not replaced but shown anew",
     {{Line("1"), {Show("1")}}, {TAnswer{"r", 7}, {}}, {TClosed{7}, {}}, {Line("2"), {Show("2")}}}},
    {"an answer for a room with nothing asked is ignored", {{TAnswer{"r", 7}, {}}}},
};

class LineNoticesTest : public testing::TestWithParam<TCase> {};

TEST_P(LineNoticesTest, Steps) {
  TLineNotices notices;
  int step = 0;
  for (const TStep& s : GetParam().steps) {
    // Starts empty at each step: Closed() yields no actions here, so a TClosed step can only
    // expect {}.
    TNoticeActions actions;
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          // The discarded branches are not instantiated, which lets e.room and e.id stand here
          // although TFront has neither.
          if constexpr (std::is_same_v<E, TArrivedLine>) actions = notices.Arrived(e);
          if constexpr (std::is_same_v<E, TAnswer>) actions = notices.Answered(e.room, e.id);
          if constexpr (std::is_same_v<E, TClosed>) notices.Closed(e.id);
          if constexpr (std::is_same_v<E, TFront>) actions = notices.CameToFront();
        },
        s.event);
    EXPECT_EQ(actions, s.expected) << "step " << step;
    ++step;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LineNoticesTest, testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  // GoogleTest takes only letters, digits and underscores in these names, and they must be unique,
  // so two cases may not differ in punctuation alone.
  for (const char* c = info.param.name; *c; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
});

TEST(LineNotices, NamesAndLinesAreCut) {
  TLineNotices notices;
  TArrivedLine line = Line(std::string(200, 'a'));
  line.sender = std::string(25, 'b');
  const TNoticeActions actions = notices.Arrived(line);
  // Stops the test here if the list is empty, since front() below needs an element.
  ASSERT_EQ(actions.size(), 1u);
  const auto& shown = std::get<TShowNotice>(actions.front());
  EXPECT_EQ(shown.sender, std::string(20, 'b'));
  // The mark, byte 0x85 (the ellipsis in CP1251), comes on top of kStartChars characters.
  EXPECT_EQ(shown.start, std::string(TLineNotices::kStartChars, 'a') + "\x85");
  // A new object is needed: `notices` still awaits an answer for room "r" and would hold this line
  // back, leaving front() nothing to return.
  EXPECT_EQ(std::get<TShowNotice>(TLineNotices().Arrived(Line("short")).front()).start, "short");
}

}  // namespace
}  // namespace zv::chat

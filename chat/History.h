#pragma once
// The message history: every received text line of the run, kept as 288-byte entries in the
// record's layout (Face, the sender's name in Nick, Text), and the arithmetic of its view.
// Entries are never removed or changed.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chat/ChatMessage.h"

namespace zv::chat {

class TMessageHistory {
 public:
  // Face, text and label are Windows-1251; the label is cut to 20 characters, the text to 255.
  void Add(std::int32_t face, std::string_view text, std::string_view label);

  std::size_t Count() const { return count_; }
  const TChatMessage& Entry(std::size_t i) const { return (*chunks_[i / kChunk])[i % kChunk]; }
  TReceivedRecord Read(std::size_t i) const;  // face, nick (the label) and text of entry i
  std::size_t AllocatedBytes() const;

 private:
  // Fixed chunks: appending never moves or copies earlier entries, and no more than one
  // chunk stands unused.
  static constexpr std::size_t kChunk = 4096;
  using Chunk = std::array<TChatMessage, kChunk>;
  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::size_t count_ = 0;
};

// Geometry of the drawn history: rows of the face list's height, one line each.
struct THistoryGeometry {
  int view_width = 727, view_height = 397;  // the drawing
  int face_width = 68, row_height = 68;     // the face list's picture size
  int font_points = 8;                      // the drawing font's point size

  // Rows that fit whole: the height of the drawing divided by the row height.
  int Rows() const { return row_height > 0 ? view_height / row_height : 0; }
  // The first row to show after an append with n entries: n - R when R < n - 1, otherwise 0.
  // (When n is R + 1 the view still starts at row 0.)
  std::size_t FirstRow(std::size_t n) const;
  int RowTop(std::size_t row, std::size_t first) const {
    return static_cast<int>(row - first) * row_height;
  }
  int FaceX() const { return 10; }
  int LabelX() const { return face_width + 20; }
  // The label's width is estimated, not measured: characters times the font's point size.
  int TextX(std::size_t label_chars) const {
    return face_width + 10 + static_cast<int>(label_chars) * font_points;
  }
  int TextDy() const { return 10; }
  // One past the last row whose top is still inside the drawing: rows below are cut off whole.
  std::size_t EndRow(std::size_t first, std::size_t count) const;
};

// The label text of a row: the entry's Nick followed by " > ".
std::string RowLabel(const TReceivedRecord& entry);

}  // namespace zv::chat

#include "chat/History.h"

#include <algorithm>

namespace zv::chat {

void TMessageHistory::Add(std::int32_t face, std::string_view text, std::string_view label) {
  // Left unwritten: the system gives the chunk's pages only as entries fill them, so memory
  // grows by one entry a line instead of a whole chunk at once.
  if (count_ == chunks_.size() * kChunk) chunks_.push_back(std::make_unique_for_overwrite<Chunk>());
  // The entry keeps the record's layout; its kind is not read.
  (*chunks_[count_ / kChunk])[count_ % kChunk] = MakeTextRecord(face, label, text);
  ++count_;
}

TReceivedRecord TMessageHistory::Read(std::size_t i) const { return ReadRecord(Entry(i)); }

std::size_t TMessageHistory::AllocatedBytes() const {
  return chunks_.size() * sizeof(Chunk) + chunks_.capacity() * sizeof(chunks_[0]);
}

std::size_t THistoryGeometry::FirstRow(std::size_t n) const {
  const auto r = static_cast<std::size_t>(std::max(Rows(), 0));
  return n >= 1 && r < n - 1 ? n - r : 0;
}

std::size_t THistoryGeometry::EndRow(std::size_t first, std::size_t count) const {
  if (first >= count || row_height <= 0) return first;
  const std::size_t visible = static_cast<std::size_t>((view_height + row_height - 1) / row_height);
  return std::min(count, first + std::max<std::size_t>(visible, 1));
}

std::string RowLabel(const TReceivedRecord& entry) { return entry.nick + " > "; }

}  // namespace zv::chat

#include "app/dictation/transcript_accumulator.h"

#include "base/utf8.h"

namespace tavio::app::dictation {

void TranscriptAccumulator::reset() {
  texts_.clear();
  next_index_ = 0;
  pending_ = 0;
}

std::uint32_t TranscriptAccumulator::dispatch_chunk() {
  ++pending_;
  return next_index_++;
}

void TranscriptAccumulator::chunk_failed() {
  if (pending_ > 0) --pending_;
}

void TranscriptAccumulator::record_chunk_text(std::uint32_t index, std::string text) {
  if (pending_ > 0) --pending_;
  if (utf8::trim(text).empty()) return;
  texts_[index] = std::move(text);
}

std::string TranscriptAccumulator::accumulated_text() const {
  std::string out;
  for (const auto& [index, text] : texts_) {
    if (!out.empty()) out += '\n';
    out += text;
  }
  return out;
}

}  // namespace tavio::app::dictation

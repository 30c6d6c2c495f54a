/*
 * Keeps one dictation's texts and held audio in maps keyed by chunk index, so results that arrive
 * out of order still read out in order.
 */
#include "app/dictation/transcript_accumulator.h"

#include "base/utf8.h"

namespace tavio::app::dictation {

void TranscriptAccumulator::reset() {
  texts_.clear();
  held_audio_.clear();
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
  // The guard keeps the unsigned count from wrapping when a result arrives after reset().
  if (pending_ > 0) --pending_;
  if (utf8::trim(text).empty()) return;
  texts_[index] = std::move(text);
}

void TranscriptAccumulator::hold_audio(std::uint32_t index, DictationAudio audio) {
  held_audio_[index] = std::move(audio);
}

void TranscriptAccumulator::release_audio(std::uint32_t index) { held_audio_.erase(index); }

std::vector<DictationAudio> TranscriptAccumulator::take_held_audio() {
  std::vector<DictationAudio> out;
  out.reserve(held_audio_.size());
  for (auto& [index, audio] : held_audio_) out.push_back(std::move(audio));
  held_audio_.clear();
  return out;
}

std::string TranscriptAccumulator::accumulated_text() const {
  std::string out;
  for (const auto& [index, text] : texts_) {
    // Kept texts are never empty, so an empty out means this is the first text and needs no line
    // feed.
    if (!out.empty()) out += '\n';
    out += text;
  }
  return out;
}

}  // namespace tavio::app::dictation

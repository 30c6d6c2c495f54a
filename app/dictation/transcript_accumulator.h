#pragma once
// The texts of the intermediate chunks of the current dictation, by chunk index.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/dictation/dictation_recorder.h"

namespace tavio::app::dictation {

class TranscriptAccumulator {
 public:
  void reset();
  // A chunk is sent: its index, with next_index and pending raised together.
  std::uint32_t dispatch_chunk();
  // A chunk's transcription failed: pending lowered (never below 0).
  void chunk_failed();
  // A chunk was transcribed: pending lowered; a text that is blank in the Unicode sense is
  // dropped, any other is kept untrimmed, replacing an earlier text of that index.
  void record_chunk_text(std::uint32_t index, std::string text);
  // A chunk's audio is held from its dispatch until its text is recorded, so that audio whose
  // transcription failed or never finished can still go out with the final chunk.
  void hold_audio(std::uint32_t index, DictationAudio audio);
  void release_audio(std::uint32_t index);
  // The held audio in index order; none is held afterwards.
  std::vector<DictationAudio> take_held_audio();
  // The kept texts in ascending index order, one line feed between neighbours.
  std::string accumulated_text() const;

  const std::map<std::uint32_t, std::string>& texts() const { return texts_; }
  std::uint32_t next_index() const { return next_index_; }
  std::uint32_t pending() const { return pending_; }

 private:
  std::map<std::uint32_t, std::string> texts_;
  std::map<std::uint32_t, DictationAudio> held_audio_;
  std::uint32_t next_index_ = 0;
  std::uint32_t pending_ = 0;
};

}  // namespace tavio::app::dictation

#pragma once
// The failure of a recording, audio-file or system command: its own text and the chain of its
// underlying causes, nearest first. When the error is a capture-pipeline error (or one wrapped
// under added context), it remembers that error's variant so the envelope can carry its code.
//
//   auto e = ChainedError::record_error(5, "Audio stream error: unplugged")
//                .context("Failed to start microphone");
//   e.report();  // "Failed to start microphone\n\nCaused by:\n    Audio stream error: unplugged"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tavio::app {

class ChainedError {
 public:
  explicit ChainedError(std::string text);
  // A capture-pipeline error: its variant's position and its display text.
  static ChainedError record_error(std::size_t variant, std::string display_text);

  // This error becomes the cause of a new error that says `text`.
  ChainedError context(std::string text) &&;
  // Adds `text` as the deepest cause (the source of the last link).
  ChainedError caused_by(std::string text) &&;

  const std::string& text() const { return chain_.front(); }
  // Every link, outermost first; never empty.
  const std::vector<std::string>& chain() const { return chain_; }
  std::optional<std::size_t> record_error_variant() const { return record_variant_; }

  // The text, then "\n\nCaused by:" and the causes: one cause indented by four blanks; several
  // numbered from 0 in a five-wide field followed by ": ", their further lines by seven blanks.
  std::string report() const;

 private:
  std::vector<std::string> chain_;
  std::optional<std::size_t> record_variant_;
};

}  // namespace tavio::app

#pragma once
// One cut piece of the session's live audio on its way to the service.

#include <cstdint>
#include <string>

namespace tavio::app {

struct UploadChunk {
  std::string data;         // the recorder's audio bytes as received, concatenated
  std::uint64_t index = 0;  // position in the session, from 1
  std::uint64_t duration_ms = 0;
  friend bool operator==(const UploadChunk&, const UploadChunk&) = default;
};

}  // namespace tavio::app

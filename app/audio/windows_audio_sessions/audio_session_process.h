#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavio::app::audio {

// A process that owns, or owned, an active audio session: one recording source for the UI.
struct AudioSessionProcess {
  std::string name;                          // display name
  std::optional<std::string> icon_data_url;  // "data:image/png;base64,…"
  std::uint32_t pid = 0;                     // never 0
  friend bool operator==(const AudioSessionProcess&, const AudioSessionProcess&) = default;
};

// One entry of the process cache: what is worked out once per process id.
struct CachedProcessInfo {
  std::uint32_t pid = 0;
  std::string exe_name;
  std::optional<std::string> icon_data_url;
};

}  // namespace tavio::app::audio

#pragma once
// The "asset" scheme: local files for the pages (recordings for <audio>, images), only inside
// the configured scope, with byte ranges for media.
//   asset://localhost/<percent-encoded absolute path>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

#include "shell/assets.h"
#include "shell/path_scope.h"

namespace tavio::shell {

class AssetProtocol {
 public:
  // An open-ended range ("bytes=0-") is answered with at most this much, so playing a long
  // recording does not read it whole into memory.
  static constexpr std::uint64_t kMaxOpenRangeBytes = 4u << 20;

  explicit AssetProtocol(PathScope scope) : scope_(std::move(scope)) {}

  AssetResponse serve(const AssetRequest& request) const;

 private:
  PathScope scope_;
};

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
// Parses a single "bytes=a-b", "bytes=a-" or "bytes=-n" against a file of `size` bytes.
// none: no usable range (serve the whole file); an error: unsatisfiable (416).
std::expected<std::optional<ByteRange>, std::monostate> parse_range(std::string_view header,
                                                                    std::uint64_t size,
                                                                    std::uint64_t open_cap);

}  // namespace tavio::shell

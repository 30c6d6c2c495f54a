#include "app/quorvelle/bulk_download/cache_name.h"

#include <fmt/format.h>

#include "base/siphash.h"

namespace tavio::app::quorvelle {
namespace {

// Fixed keys: the same device name gives the same local name in every run.
constexpr std::uint64_t kFingerprintKey0 = 0x63616368655f6e61;
constexpr std::uint64_t kFingerprintKey1 = 0x6d655f7175727665;
// An extension longer than this is part of the name, not a kind of file.
constexpr std::size_t kMaxKeptExtension = 16;

}  // namespace

std::string cache_name(std::string_view device_name) {
  if (device_name.size() <= kMaxCacheNameBytes) return std::string(device_name);
  std::string_view extension;
  if (const auto dot = device_name.rfind('.');
      dot != std::string_view::npos && device_name.size() - dot <= kMaxKeptExtension) {
    extension = device_name.substr(dot);
  }
  const std::string tag =
      fmt::format("~{:016x}", siphash13_64(kFingerprintKey0, kFingerprintKey1, device_name));
  const std::size_t kept = kMaxCacheNameBytes - tag.size() - extension.size();
  std::string out(device_name.substr(0, kept));
  out += tag;
  out += extension;
  return out;
}

}  // namespace tavio::app::quorvelle

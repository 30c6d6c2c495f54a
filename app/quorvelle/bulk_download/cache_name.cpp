#include "app/quorvelle/bulk_download/cache_name.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/siphash.h"

namespace tavio::app::quorvelle {
namespace {

// Fixed keys: the same device name gives the same local name in every run.
constexpr std::uint64_t kFingerprintKey0 = 0x63616368655f6e61;
constexpr std::uint64_t kFingerprintKey1 = 0x6d655f7175727665;
// An extension longer than this is part of the name, not a kind of file.
constexpr std::size_t kMaxKeptExtension = 16;
constexpr std::size_t kFingerprintDigits = 16;

std::string_view kept_extension(std::string_view name) {
  if (const auto dot = name.rfind('.');
      dot != std::string_view::npos && name.size() - dot <= kMaxKeptExtension) {
    return name.substr(dot);
  }
  return {};
}

// What every shortened name looks like: `max_bytes` bytes, then "~", 16 lower-case hex digits and
// its extension at the end. A recorder name of that look is shortened too, so a name that fits
// never meets a longer name's local form.
bool looks_shortened(std::string_view name, std::size_t max_bytes) {
  if (name.size() != max_bytes) return false;
  const auto tag = name.size() - kept_extension(name).size() - kFingerprintDigits - 1;
  if (name[tag] != '~') return false;
  return std::ranges::all_of(name.substr(tag + 1, kFingerprintDigits), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

}  // namespace

std::string cache_name(std::string_view device_name) {
  return local_name_within(device_name, kMaxCacheNameBytes);
}

std::string comparison_name(std::string_view device_name) {
  return local_name_within(device_name, kMaxComparisonNameBytes) + std::string(kComparisonSuffix);
}

std::string local_name_within(std::string_view device_name, std::size_t max_bytes) {
  if (device_name.size() <= max_bytes && !looks_shortened(device_name, max_bytes)) {
    return std::string(device_name);
  }
  const std::string_view extension = kept_extension(device_name);
  const std::string tag =
      fmt::format("~{:016x}", siphash13_64(kFingerprintKey0, kFingerprintKey1, device_name));
  const std::size_t kept = max_bytes - tag.size() - extension.size();
  std::string out(device_name.substr(0, kept));
  out += tag;
  out += extension;
  return out;
}

}  // namespace tavio::app::quorvelle

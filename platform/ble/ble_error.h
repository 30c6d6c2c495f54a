#pragma once
// A failed platform call: the failing 32-bit code (HRESULT layout) and the system's message.
// Its text, which retry rules search for codes, is the message, a blank and the code in
// parentheses as 0x and eight upper-case hexadecimal digits; without a message, the code alone.

#include <cstdint>
#include <expected>
#include <string>

namespace tavio::platform::ble {

struct PlatformError {
  std::uint32_t code = 0;
  std::string message;

  std::string text() const;
  friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

template <typename T>
using PlatformResult = std::expected<T, PlatformError>;

// Codes the backends report and callers look at.
namespace codes {
// The operation was cancelled (the link went away under it); worth one retry.
inline constexpr std::uint32_t kOperationCancelled = 0x800704C7;
// The device's attribute database changed under the request; worth one retry.
inline constexpr std::uint32_t kAttDatabaseOutOfSync = 0x80650012;
// The device is not reachable (not connected, out of range).
inline constexpr std::uint32_t kDeviceUnreachable = 0x8007048F;
// The call is not valid in the object's state (closed object, radio off).
inline constexpr std::uint32_t kIllegalStateChange = 0x8000000D;
// The backend does not offer the call.
inline constexpr std::uint32_t kNotImplemented = 0x80004001;
}  // namespace codes

}  // namespace tavio::platform::ble

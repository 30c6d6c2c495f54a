#pragma once
// The recorder's GATT service: one service with a write characteristic, a command-notify
// characteristic (text replies) and an optional audio-notify characteristic (raw bytes).

#include <string_view>

namespace tavio::quorvelle::protocol {

inline constexpr std::string_view kServiceUuid = "001120a0-2233-4455-6677-889912345678";
inline constexpr std::string_view kWriteUuid = "001120a2-2233-4455-6677-889912345678";
inline constexpr std::string_view kCommandNotifyUuid = "001120a3-2233-4455-6677-889912345678";
inline constexpr std::string_view kAudioNotifyUuid = "001120a1-2233-4455-6677-889912345678";

}  // namespace tavio::quorvelle::protocol

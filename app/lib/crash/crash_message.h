#pragma once
// What a crashing process hands its crash reporter over their socket: one fixed-size record,
// written from the signal handler (no allocation), answered by a one-byte acknowledgement
// once the reporter has read what it needs from the crashed process.

#include <sys/types.h>

#include <cstdint>

namespace tavio::app::crash {

inline constexpr std::uint32_t kCrashMagic = 0x54435231;  // "TCR1"
inline constexpr std::size_t kMaxFrames = 64;
inline constexpr std::size_t kRegisterCount = 23;  // general registers of x86-64 / enough on others

struct CrashMessage {
  std::uint32_t magic = kCrashMagic;
  std::int32_t signal = 0;
  std::int32_t code = 0;
  std::int32_t pid = 0;
  std::int32_t tid = 0;
  std::uint32_t frame_count = 0;
  std::uint64_t fault_address = 0;
  std::uint64_t stack_pointer = 0;
  std::uint64_t registers[kRegisterCount] = {};
  std::uint64_t frames[kMaxFrames] = {};
};

}  // namespace tavio::app::crash

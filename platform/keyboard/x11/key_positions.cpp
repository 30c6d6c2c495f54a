#include "platform/keyboard/x11/key_positions.h"

#include <array>
#include <utility>

namespace tavio::platform::keyboard::x11 {
namespace {

struct Position {
  std::string_view name;
  std::uint16_t vk;
  bool extended;
};

constexpr std::array kPositions = std::to_array<Position>({
    {"ESC", 0x1B, false},  {"AE01", 0x31, false}, {"AE02", 0x32, false}, {"AE03", 0x33, false},
    {"AE04", 0x34, false}, {"AE05", 0x35, false}, {"AE06", 0x36, false}, {"AE07", 0x37, false},
    {"AE08", 0x38, false}, {"AE09", 0x39, false}, {"AE10", 0x30, false}, {"AE11", 0xBD, false},
    {"AE12", 0xBB, false}, {"BKSP", 0x08, false}, {"TAB", 0x09, false},  {"AD01", 0x51, false},
    {"AD02", 0x57, false}, {"AD03", 0x45, false}, {"AD04", 0x52, false}, {"AD05", 0x54, false},
    {"AD06", 0x59, false}, {"AD07", 0x55, false}, {"AD08", 0x49, false}, {"AD09", 0x4F, false},
    {"AD10", 0x50, false}, {"AD11", 0xDB, false}, {"AD12", 0xDD, false}, {"RTRN", 0x0D, false},
    {"LCTL", 0xA2, false}, {"AC01", 0x41, false}, {"AC02", 0x53, false}, {"AC03", 0x44, false},
    {"AC04", 0x46, false}, {"AC05", 0x47, false}, {"AC06", 0x48, false}, {"AC07", 0x4A, false},
    {"AC08", 0x4B, false}, {"AC09", 0x4C, false}, {"AC10", 0xBA, false}, {"AC11", 0xDE, false},
    {"TLDE", 0xC0, false}, {"LFSH", 0xA0, false}, {"BKSL", 0xDC, false}, {"AB01", 0x5A, false},
    {"AB02", 0x58, false}, {"AB03", 0x43, false}, {"AB04", 0x56, false}, {"AB05", 0x42, false},
    {"AB06", 0x4E, false}, {"AB07", 0x4D, false}, {"AB08", 0xBC, false}, {"AB09", 0xBE, false},
    {"AB10", 0xBF, false}, {"RTSH", 0xA1, false},  {"KPMU", 0x6A, false}, {"LALT", 0xA4, false},
    {"SPCE", 0x20, false}, {"CAPS", 0x14, false}, {"FK01", 0x70, false}, {"FK02", 0x71, false},
    {"FK03", 0x72, false}, {"FK04", 0x73, false}, {"FK05", 0x74, false}, {"FK06", 0x75, false},
    {"FK07", 0x76, false}, {"FK08", 0x77, false}, {"FK09", 0x78, false}, {"FK10", 0x79, false},
    {"NMLK", 0x90, true},  {"SCLK", 0x91, false}, {"KP7", 0x67, false},  {"KP8", 0x68, false},
    {"KP9", 0x69, false},  {"KPSU", 0x6D, false}, {"KP4", 0x64, false},  {"KP5", 0x65, false},
    {"KP6", 0x66, false},  {"KPAD", 0x6B, false}, {"KP1", 0x61, false},  {"KP2", 0x62, false},
    {"KP3", 0x63, false},  {"KP0", 0x60, false},  {"KPDL", 0x6E, false}, {"LSGT", 0xE2, false},
    {"FK11", 0x7A, false}, {"FK12", 0x7B, false}, {"KPEN", 0x0D, true},  {"RCTL", 0xA3, true},
    {"KPDV", 0x6F, true},  {"PRSC", 0x2C, true},  {"RALT", 0xA5, true},  {"HOME", 0x24, true},
    {"UP", 0x26, true},    {"PGUP", 0x21, true},  {"LEFT", 0x25, true},  {"RGHT", 0x27, true},
    {"END", 0x23, true},   {"DOWN", 0x28, true},  {"PGDN", 0x22, true},  {"INS", 0x2D, true},
    {"DELE", 0x2E, true},  {"PAUS", 0x13, false}, {"LWIN", 0x5B, true},  {"RWIN", 0x5C, true},
    {"COMP", 0x5D, true},  {"MENU", 0x5D, true},  {"FK13", 0x7C, false}, {"FK14", 0x7D, false},
    {"FK15", 0x7E, false}, {"FK16", 0x7F, false}, {"FK17", 0x80, false}, {"FK18", 0x81, false},
    {"FK19", 0x82, false}, {"FK20", 0x83, false}, {"FK21", 0x84, false}, {"FK22", 0x85, false},
    {"FK23", 0x86, false}, {"FK24", 0x87, false}, {"KPCO", 0x6C, false},
});

}  // namespace

std::optional<VirtualKey> virtual_key_of_position(std::string_view xkb_name) {
  for (const auto& p : kPositions) {
    if (p.name == xkb_name) return VirtualKey{p.vk, p.extended};
  }
  return std::nullopt;
}

}  // namespace tavio::platform::keyboard::x11

#pragma once
// Ctrl+V as synthetic key presses through XTest, into whatever window has the keyboard focus.

#include <expected>
#include <string>

namespace tavio::app {

std::expected<void, std::string> send_xtest_paste_chord();

}  // namespace tavio::app

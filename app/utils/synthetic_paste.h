#pragma once
// Ctrl+V (and Ctrl+Z) as synthetic key presses through XTest, into whatever window has the
// keyboard focus.

#include <expected>
#include <string>

namespace tavio::app {

std::expected<void, std::string> send_xtest_paste_chord();
// Ctrl+Z: takes back a paste that did not land whole, where the field offers no direct edit.
std::expected<void, std::string> send_xtest_undo_chord();

}  // namespace tavio::app

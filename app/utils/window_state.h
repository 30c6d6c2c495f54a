#pragma once
// The main window's saved geometry (logical pixels) and its file, window_state.json in the
// product data folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavio::app {

struct WindowState {
  double width = 800;
  double height = 600;
  double scale_factor = 1.0;  // informational; restoring never uses it
  bool is_maximized = true;
  std::optional<double> x;
  std::optional<double> y;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// None for anything but one object with the four required keys of the right types (strict:
// duplicate keys and trailing text are refused).
std::optional<WindowState> parse_window_state(std::string_view text);
// Pretty-printed with two-space indentation, keys in declaration order.
std::string serialize_window_state(const WindowState& state);

// <local data>/Tavio_data/window_state.json; creates nothing.
std::filesystem::path window_state_path();
// Never fails towards the caller: problems are logged.
void save_window_state(const WindowState& state);
// The saved state, or the default one when the file is missing or invalid.
WindowState load_window_state();

}  // namespace tavio::app

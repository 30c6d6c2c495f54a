#pragma once
// Arguments of the window commands: the system menu's captions and the dictation widget's
// interactive rectangle.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "base/record_reader.h"

namespace tavio::app {

// show_window_system_menu: one caption per entry, in the page's language.
struct SystemMenuLabels {
  std::string restore;
  std::string move;
  std::string size;
  std::string minimize;
  std::string maximize;
  std::string close;
  friend bool operator==(const SystemMenuLabels&, const SystemMenuLabels&) = default;
};

// widget_set_hit_rect: the widget's interactive area inside the widget window.
struct WidgetHitRectPayload {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const WidgetHitRectPayload&, const WidgetHitRectPayload&) = default;
};

}  // namespace tavio::app

namespace tavio::json {

template <>
std::expected<app::SystemMenuLabels, std::string> read_record(const nlohmann::json& value);
template <>
std::expected<app::WidgetHitRectPayload, std::string> read_record(const nlohmann::json& value);

}  // namespace tavio::json

/*
 * Converts the window geometry to JSON text and back, and keeps that text in a single file under
 * the local data folder. Saving serializes the state and hands it to an atomic write; loading
 * reads the whole file and passes it to the strict parser. The parser answers with nothing when a
 * check fails, and loading turns that into the default state, so a damaged file costs only the
 * remembered geometry.
 */
#include "app/utils/window_state.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/utils/atomic_file.h"
#include "app/utils/data_folders.h"
#include "base/json_strict.h"
#include "base/log.h"

namespace tavio::app {
namespace {

constexpr const char* kWindowStateTarget = "app::utils::window";

// A missing key and an explicit null both mean "no value" and leave ok alone; a value of another
// type clears it. Nothing here sets ok back to true, so one flag can cover several calls.
std::optional<double> optional_number(const nlohmann::json& doc, const char* key, bool& ok) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<double>();
}

}  // namespace

std::optional<WindowState> parse_window_state(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto& o = *doc;
  // These checks must precede the reads below: operator[] on a const json object requires that the
  // key exists. Integers count as numbers, so 800 and 800.0 are both accepted.
  for (const char* key : {"width", "height", "scale_factor"}) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number()) return std::nullopt;
  }
  auto maximized = o.find("is_maximized");
  if (maximized == o.end() || !maximized->is_boolean()) return std::nullopt;
  WindowState state;
  state.width = o["width"].get<double>();
  state.height = o["height"].get<double>();
  state.scale_factor = o["scale_factor"].get<double>();
  state.is_maximized = maximized->get<bool>();
  bool ok = true;
  state.x = optional_number(o, "x", ok);
  state.y = optional_number(o, "y", ok);
  // A position of the wrong type, such as "x": "left", rejects the whole state instead of dropping
  // just the position.
  if (!ok) return std::nullopt;
  return state;
}

std::string serialize_window_state(const WindowState& state) {
  nlohmann::ordered_json doc;
  doc["width"] = state.width;
  doc["height"] = state.height;
  doc["scale_factor"] = state.scale_factor;
  doc["is_maximized"] = state.is_maximized;
  // An empty position is written as null, so the key is present in each file, and optional_number
  // reads it back as empty.
  doc["x"] = state.x ? nlohmann::ordered_json(*state.x) : nlohmann::ordered_json(nullptr);
  doc["y"] = state.y ? nlohmann::ordered_json(*state.y) : nlohmann::ordered_json(nullptr);
  return doc.dump(2);
}

std::filesystem::path window_state_path() {
  auto base = local_data_folder();
  if (!base) {
    TAVIO_ERROR(kWindowStateTarget,
                "Unable to determine platform config dir \u2013 falling back to current dir");
    // The error_code overload keeps current_path from throwing on a failed lookup; the relative
    // "." is then used instead.
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    base = ec ? std::filesystem::path(".") : cwd;
  }
  return *base / "Tavio_data" / "window_state.json";
}

void save_window_state(const WindowState& state) {
  const auto path = window_state_path();
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // A failure here is only logged, and the write below is still attempted.
    if (ec)
      TAVIO_WARN(kWindowStateTarget, "Could not create {}: {}", path.parent_path().string(), ec.message());
  }
  // A failed write leaves the previous file whole; the next save tries again.
  (void)write_file_atomically(path, serialize_window_state(state));
}

WindowState load_window_state() {
  std::ifstream in(window_state_path(), std::ios::binary);
  if (!in) return WindowState{};
  std::ostringstream text;
  text << in.rdbuf();
  return parse_window_state(text.str()).value_or(WindowState{});
}

}  // namespace tavio::app

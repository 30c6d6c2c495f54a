/*
 * Answers window calls from pages by looking the command name up in a table of operations and
 * running the match on a Window handle. Most entries are built from a Window member pointer by
 * query, action, flag or limit; the rest are written out because they parse a value or combine two
 * calls. The from overloads end each path by turning a Result into an Answer: JSON on success, the
 * error's message as a JSON string on failure. Commands about monitors, the pointer or the list of
 * windows have no target window, so window_command answers them before it reads a label.
 */
#include "shell/window_commands.h"

#include <fmt/format.h>

#include <functional>
#include <map>

#include "shell/app_core.h"
#include "shell/geometry_json.h"
#include "shell/window.h"

namespace tavio::shell {
namespace {

using nlohmann::json;
using Answer = std::expected<json, json>;
using Op = std::function<Answer(const Window&, const Call&)>;

// A default json is null, so an operation with nothing to return answers null on success.
Answer from(Result<> r) {
  if (!r) return std::unexpected(json(r.error().message()));
  return json();
}

template <typename T>
Answer from(Result<T> r) {
  if (!r) return std::unexpected(json(r.error().message()));
  return json(*r);
}

// For this type the plain overload is preferred to the template above, so the value goes through
// to_json instead of the json constructor.
Answer from(Result<PhysicalSize> r) {
  if (!r) return std::unexpected(json(r.error().message()));
  return to_json(*r);
}

Answer from(Result<PhysicalPosition> r) {
  if (!r) return std::unexpected(json(r.error().message()));
  return to_json(*r);
}

// Being on no monitor is a valid answer, null, and not an error.
Answer from(Result<std::optional<Monitor>> r) {
  if (!r) return std::unexpected(json(r.error().message()));
  return *r ? to_json(**r) : json();
}

// The getter's return type selects the from overload when the template is instantiated, so a
// getter with a new result type may need its own from.
template <typename Getter>
Op query(Getter getter) {
  return [getter](const Window& w, const Call&) { return from(std::invoke(getter, w)); };
}

template <typename Setter>
Op action(Setter setter) {
  return [setter](const Window& w, const Call&) { return from(std::invoke(setter, w)); };
}

// A missing or mistyped "value" ends here with the argument error, before the window is touched.
Op flag(Result<> (Window::*setter)(bool) const) {
  return [setter](const Window& w, const Call& call) -> Answer {
    auto value = call.arg<bool>("value");
    if (!value) return std::unexpected(value.error());
    return from((w.*setter)(*value));
  };
}

Answer set_size(const Window& w, const Call& call) {
  auto raw = call.arg<json>("value");
  if (!raw) return std::unexpected(raw.error());
  auto size = size_from_json(*raw);
  if (!size) return std::unexpected(call.invalid_args("value", size.error()));
  // The visit picks the logical or physical set_size overload by the unit the page sent, so no
  // conversion is done here.
  return std::visit([&](auto s) { return from(w.set_size(s)); }, *size);
}

Answer set_position(const Window& w, const Call& call) {
  auto raw = call.arg<json>("value");
  if (!raw) return std::unexpected(raw.error());
  auto position = position_from_json(*raw);
  if (!position) return std::unexpected(call.invalid_args("value", position.error()));
  return std::visit([&](auto p) { return from(w.set_position(p)); }, *position);
}

// Limits take a logical size, or null for none.
Op limit(Result<> (Window::*setter)(std::optional<LogicalSize>) const) {
  return [setter](const Window& w, const Call& call) -> Answer {
    auto raw = call.optional_arg<json>("value");
    if (!raw) return std::unexpected(raw.error());
    if (!*raw) return from((w.*setter)(std::nullopt));
    auto size = size_from_json(**raw);
    if (!size) return std::unexpected(call.invalid_args("value", size.error()));
    if (auto* logical = std::get_if<LogicalSize>(&*size)) return from((w.*setter)(*logical));
    // The setters take logical sizes only, so a physical limit is divided by the window's present
    // scale: 1000 x 800 at scale 2.0 becomes 500 x 400.
    auto scale = w.scale_factor();
    if (!scale) return std::unexpected(json(scale.error().message()));
    return from((w.*setter)(to_logical(std::get<PhysicalSize>(*size), *scale)));
  };
}

Answer set_title(const Window& w, const Call& call) {
  auto title = call.arg<std::string>("value");
  if (!title) return std::unexpected(title.error());
  return from(w.set_title(*title));
}

// Reads the state first and answers with that error if the read fails, in which case neither
// operation is started.
Answer toggle_maximize(const Window& w, const Call&) {
  auto maximized = w.is_maximized();
  if (!maximized) return std::unexpected(json(maximized.error().message()));
  return from(*maximized ? w.unmaximize() : w.maximize());
}

// Built once, on the first call. Both toggle names share one function.
const std::map<std::string, Op, std::less<>>& operations() {
  static const std::map<std::string, Op, std::less<>> ops = {
      {"scale_factor", query(&Window::scale_factor)},
      {"current_monitor", query(&Window::current_monitor)},
      {"inner_position", query(&Window::inner_position)},
      {"outer_position", query(&Window::outer_position)},
      {"inner_size", query(&Window::inner_size)},
      {"outer_size", query(&Window::outer_size)},
      {"is_minimized", query(&Window::is_minimized)},
      {"is_maximized", query(&Window::is_maximized)},
      {"is_visible", query(&Window::is_visible)},
      {"is_focused", query(&Window::is_focused)},
      {"is_decorated", query(&Window::is_decorated)},
      {"is_resizable", query(&Window::is_resizable)},
      {"is_always_on_top", query(&Window::is_always_on_top)},
      {"title", query(&Window::title)},
      {"show", action(&Window::show)},
      {"hide", action(&Window::hide)},
      {"set_focus", action(&Window::set_focus)},
      {"minimize", action(&Window::minimize)},
      {"unminimize", action(&Window::unminimize)},
      {"maximize", action(&Window::maximize)},
      {"unmaximize", action(&Window::unmaximize)},
      {"toggle_maximize", toggle_maximize},
      {"internal_toggle_maximize", toggle_maximize},
      {"center", action(&Window::center)},
      {"close", action(&Window::close)},
      {"destroy", action(&Window::destroy)},
      {"start_dragging", action(&Window::start_dragging)},
      {"set_size", set_size},
      {"set_position", set_position},
      {"set_min_size", limit(&Window::set_min_size)},
      {"set_max_size", limit(&Window::set_max_size)},
      {"set_always_on_top", flag(&Window::set_always_on_top)},
      {"set_resizable", flag(&Window::set_resizable)},
      {"set_decorations", flag(&Window::set_decorations)},
      {"set_skip_taskbar", flag(&Window::set_skip_taskbar)},
      {"set_ignore_cursor_events", flag(&Window::set_ignore_cursor_events)},
      {"set_title", set_title},
  };
  return ops;
}

}  // namespace

Answer window_command(AppCore& core, const Call& call) {
  auto app = core.handle();
  if (call.command == "available_monitors") {
    auto monitors = app.available_monitors();
    if (!monitors) return std::unexpected(json(monitors.error().message()));
    json out = json::array();
    for (const auto& m : *monitors) out.push_back(to_json(m));
    return out;
  }
  if (call.command == "primary_monitor") return from(app.primary_monitor());
  if (call.command == "cursor_position") return from(app.cursor_position());
  if (call.command == "get_all_windows") return json(core.window_labels());

  auto label = call.optional_arg<std::string>("label");
  if (!label) return std::unexpected(label.error());
  // The label is not checked here. An unknown one shows up as the error of the operation that
  // runs, while an unknown command is refused below without touching a window.
  Window window(core.weak_from_this(), label->value_or(call.window_label));
  const auto& ops = operations();
  auto op = ops.find(call.command);
  if (op == ops.end()) {
    return std::unexpected(json(fmt::format("{} is not supported by this shell", call.key())));
  }
  return op->second(window, call);
}

}  // namespace tavio::shell

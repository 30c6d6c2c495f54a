/*
 * Answers calls to the shell's own command groups. handle() makes sure the body is a JSON object,
 * picks the group's function and passes its result to the call in one place, so the group
 * functions only return a value or an error. They keep no state of their own and reach events,
 * folders and resources through AppCore. Errors from reading arguments are returned as they are,
 * while a ShellError is reduced to its message text.
 */
#include "shell/builtin_commands.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>

#include "shell/app_core.h"
#include "shell/window_commands.h"

namespace tavio::shell::builtin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Answer = std::expected<json, json>;

// Groups that handle() has no branch for, such as "menu", are listed too, so is_group() accepts
// them and their calls get the "not supported" answer. A new group needs an entry here and a
// branch there.
constexpr std::array<std::string_view, 9> kGroups{"event", "window", "app",   "path",   "resources",
                                                  "menu",  "tray",   "image", "webview"};

json error_text(const ShellError& e) { return json(e.message()); }

// ---- event ----

Answer event_command(AppCore& core, const Call& call) {
  if (call.command == "listen") {
    auto event = call.arg<std::string>("event");
    if (!event) return std::unexpected(event.error());
    auto handler = call.arg<std::uint64_t>("handler");
    if (!handler) return std::unexpected(handler.error());
    if (!is_valid_event_name(*event))
      return std::unexpected(json("invalid event name \"" + *event + "\""));
    // The window label comes from the call and not from an argument, so a page can register
    // listeners only under its own window.
    return core.events().listen_page(*event, call.window_label, *handler);
  }
  if (call.command == "unlisten") {
    auto event = call.arg<std::string>("event");
    if (!event) return std::unexpected(event.error());
    auto id = call.arg<ListenerId>("eventId");
    if (!id) return std::unexpected(id.error());
    core.events().unlisten_page(*event, call.window_label, *id);
    return json();
  }
  if (call.command == "emit" || call.command == "emit_to") {
    auto event = call.arg<std::string>("event");
    if (!event) return std::unexpected(event.error());
    // A missing payload is emitted as null. value() throws on anything but an object, so this
    // relies on the check in handle().
    json payload = call.body.json().value("payload", json());
    // Stays empty for "emit", which names no window.
    std::optional<std::string> target;
    if (call.command == "emit_to") {
      auto raw = call.arg<json>("target");
      if (!raw) return std::unexpected(raw.error());
      // A label, or {"label": ...} as page libraries tend to send it.
      if (raw->is_string()) {
        target = raw->get<std::string>();
      } else if (raw->is_object() && raw->contains("label") && (*raw)["label"].is_string()) {
        target = (*raw)["label"].get<std::string>();
      } else {
        return std::unexpected(call.invalid_args("target", "expected a window label"));
      }
    }
    auto sent = core.emit(std::move(target), *event, std::move(payload));
    if (!sent) return std::unexpected(error_text(sent.error()));
    return json();
  }
  return std::unexpected(json(fmt::format("Command {} not found", call.key())));
}

// ---- app ----

Answer app_command(AppCore& core, const Call& call) {
  const auto& info = core.context().app;
  if (call.command == "name") return info.product_name;
  if (call.command == "version") return info.version;
  if (call.command == "identifier") return info.identifier;
  return std::unexpected(json(fmt::format("{} is not supported by this shell", call.key())));
}

// ---- path ----

Answer path_command(AppCore& core, const Call& call) {
  auto text = [&](const char* key) { return call.arg<std::string>(key); };
  if (call.command == "resolve_directory") {
    auto name = text("directory");
    if (!name) return std::unexpected(name.error());
    auto dir = parse_base_directory(*name);
    if (!dir) return std::unexpected(call.invalid_args("directory", "unknown folder " + *name));
    auto base = core.paths().resolve(*dir);
    if (!base) return std::unexpected(error_text(base.error()));
    auto sub = call.optional_arg<std::string>("path");
    if (!sub) return std::unexpected(sub.error());
    fs::path out = *base;
    // An absent or empty "path" answers with the folder itself.
    if (*sub && !(*sub)->empty()) {
      fs::path rel(**sub);
      // Only below the folder: an absolute or climbing path would name something else.
      auto normal = rel.lexically_normal();
      // Normalizing moves any climb that is left to the front, so looking at the first element is
      // enough: "a/../../b" becomes "../b" and is refused, while "a/../b" becomes "b" and passes.
      if (rel.is_absolute() || (!normal.empty() && *normal.begin() == "..")) {
        return std::unexpected(
            call.invalid_args("path", "must be a relative path inside the folder"));
      }
      out /= normal;
    }
    return out.string();
  }
  if (call.command == "join" || call.command == "resolve") {
    auto parts = call.arg<std::vector<std::string>>("paths");
    if (!parts) return std::unexpected(parts.error());
    fs::path out;
    // "resolve" starts from the current directory, "join" from nothing. With the error code, a
    // failed lookup gives an empty path instead of throwing, and the parts are then joined as for
    // "join".
    if (call.command == "resolve") {
      std::error_code ec;
      out = fs::current_path(ec);
    }
    // An absolute part replaces everything before it: "/a" and "/b" give "/b".
    for (const auto& p : *parts) out /= p;
    return out.lexically_normal().string();
  }
  // The remaining commands take one "path". It is read before the name is compared, so an unknown
  // command without it gets the argument error, not "not found".
  auto path = text("path");
  if (!path) return std::unexpected(path.error());
  fs::path p(*path);
  if (call.command == "normalize") return p.lexically_normal().string();
  if (call.command == "dirname") return p.parent_path().string();
  if (call.command == "extname") {
    auto ext = p.extension().string();
    // The extension comes with its dot, which is cut: ".wav" gives "wav". The empty case, as for
    // "README", must be kept apart because substr(1) throws on an empty string.
    return ext.empty() ? ext : ext.substr(1);
  }
  if (call.command == "basename") {
    auto name = p.filename().string();
    auto ext = call.optional_arg<std::string>("ext");
    if (!ext) return std::unexpected(ext.error());
    // `ext` is a plain suffix, so "rec.wav" loses ".wav" to become "rec", and with "wav" it
    // becomes "rec.". The size check keeps a name that is nothing but the suffix from becoming
    // empty.
    if (*ext && name.ends_with(**ext) && name.size() > (*ext)->size())
      name.resize(name.size() - (*ext)->size());
    return name;
  }
  if (call.command == "is_absolute") return p.is_absolute();
  return std::unexpected(json(fmt::format("Command {} not found", call.key())));
}

// ---- resources ----

Answer resources_command(AppCore& core, const Call& call) {
  if (call.command != "close")
    return std::unexpected(json(fmt::format("Command {} not found", call.key())));
  auto rid = call.arg<ResourceId>("rid");
  if (!rid) return std::unexpected(rid.error());
  // An id that is unknown, or was closed before, is reported as an error and not ignored.
  if (!core.resources().close(*rid)) return std::unexpected(json("no resource with that id"));
  return json();
}

}  // namespace

bool is_group(std::string_view name) {
  return std::find(kGroups.begin(), kGroups.end(), name) != kGroups.end();
}

void handle(AppCore& core, Call& call) {
  const std::string& group = *call.plugin;
  // is_json() must come first, as json() is meaningful only for a JSON body. Arrays, strings and
  // numbers are refused here, so the group functions can look up arguments by name.
  if (!call.body.is_json() || !(call.body.json().is_object() || call.body.json().is_null())) {
    call.reject(fmt::format("{} expects a JSON object", call.key()));
    return;
  }
  // A call sent without arguments is treated as one with an empty object, so commands such as
  // "name" work and a missing argument is reported by the command that needs it.
  if (call.body.json().is_null()) call.body.value = json::object();
  Answer answer;
  if (group == "event") {
    answer = event_command(core, call);
  } else if (group == "window") {
    answer = window_command(core, call);
  } else if (group == "app") {
    answer = app_command(core, call);
  } else if (group == "path") {
    answer = path_command(core, call);
  } else if (group == "resources") {
    answer = resources_command(core, call);
  } else {
    answer = std::unexpected(json(fmt::format("{} is not supported by this shell", call.key())));
  }
  call.answer(std::move(answer));
}

}  // namespace tavio::shell::builtin

#include "shell/plugins/dialog.h"

#include "shell/dialogs.h"

namespace tavio::shell {
namespace {

using nlohmann::json;

constexpr std::string_view kPageScript = R"js((function () {
  window.alert = function (message) {
    window.__TAVIO__.invoke('plugin:dialog|message', { message: String(message) });
  };
})();)js";

template <typename T>
std::optional<T> optional_or_reject(const Call& call, const char* key, bool& failed) {
  auto value = call.optional_arg<T>(key);
  if (!value) {
    call.reject(value.error());
    failed = true;
    return std::nullopt;
  }
  return *value;
}

std::optional<std::vector<FileFilter>> filters(const Call& call, bool& failed) {
  auto raw = optional_or_reject<json>(call, "filters", failed);
  std::vector<FileFilter> out;
  if (failed || !raw) return out;
  if (!raw->is_array()) {
    call.reject(call.invalid_args("filters", "expected a list of {name, extensions}"));
    failed = true;
    return std::nullopt;
  }
  for (const auto& f : *raw) {
    if (!f.is_object() || !f.value("name", json()).is_string() ||
        !f.value("extensions", json()).is_array()) {
      call.reject(call.invalid_args("filters", "expected a list of {name, extensions}"));
      failed = true;
      return std::nullopt;
    }
    FileFilter filter{f["name"].get<std::string>(), {}};
    for (const auto& e : f["extensions"]) {
      if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// The resolver is move-only and the dialog answers through a copyable callback.
std::shared_ptr<Call> share(Call& call) { return std::make_shared<Call>(std::move(call)); }

void message(Call call) {
  bool failed = false;
  auto text = call.arg<std::string>("message");
  if (!text) return (void)call.reject(text.error());
  MessageDialogOptions options;
  options.message = *text;
  options.title = optional_or_reject<std::string>(call, "title", failed).value_or("");
  auto kind = optional_or_reject<std::string>(call, "kind", failed).value_or("info");
  auto buttons = optional_or_reject<std::string>(call, "buttons", failed).value_or("Ok");
  options.ok_label = optional_or_reject<std::string>(call, "okLabel", failed);
  options.cancel_label = optional_or_reject<std::string>(call, "cancelLabel", failed);
  if (failed) return;
  options.kind = kind == "warning" ? MessageKind::warning
                 : kind == "error" ? MessageKind::error
                                   : MessageKind::info;
  options.buttons = buttons == "OkCancel" ? MessageButtons::ok_cancel
                    : buttons == "YesNo"  ? MessageButtons::yes_no
                                          : MessageButtons::ok;
  options.parent_label = call.window_label;
  auto shared = share(call);
  auto shown = shared->app.with_dialogs([shared, options](DialogProvider& dialogs) {
    dialogs.show_message(options, [shared](bool ok) { shared->resolve(ok); });
  });
  if (!shown) shared->reject(shown.error().message());
}

void open(Call call) {
  bool failed = false;
  OpenDialogOptions options;
  options.title = optional_or_reject<std::string>(call, "title", failed).value_or("");
  options.default_path = optional_or_reject<std::string>(call, "defaultPath", failed);
  options.multiple = optional_or_reject<bool>(call, "multiple", failed).value_or(false);
  options.directory = optional_or_reject<bool>(call, "directory", failed).value_or(false);
  auto f = filters(call, failed);
  if (failed) return;
  options.filters = std::move(*f);
  options.parent_label = call.window_label;
  auto shared = share(call);
  bool multiple = options.multiple;
  auto shown = shared->app.with_dialogs([shared, options, multiple](DialogProvider& dialogs) {
    dialogs.show_open(options, [shared, multiple](std::optional<std::vector<std::string>> paths) {
      if (!paths || paths->empty()) return (void)shared->resolve(nullptr);
      shared->resolve(multiple ? json(*paths) : json(paths->front()));
    });
  });
  if (!shown) shared->reject(shown.error().message());
}

void save(Call call) {
  bool failed = false;
  SaveDialogOptions options;
  options.title = optional_or_reject<std::string>(call, "title", failed).value_or("");
  options.default_path = optional_or_reject<std::string>(call, "defaultPath", failed);
  auto f = filters(call, failed);
  if (failed) return;
  options.filters = std::move(*f);
  options.parent_label = call.window_label;
  auto shared = share(call);
  auto shown = shared->app.with_dialogs([shared, options](DialogProvider& dialogs) {
    dialogs.show_save(options, [shared](std::optional<std::string> path) {
      shared->resolve(path ? json(*path) : json());
    });
  });
  if (!shown) shared->reject(shown.error().message());
}

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() {
  return PluginBuilder("dialog")
      .command("message", message)
      .command("open", open)
      .command("save", save)
      .page_script(std::string(kPageScript))
      .build();
}

}  // namespace tavio::shell

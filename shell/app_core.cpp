/*
 * Drives the application from start to exit around the backend's main-thread loop. Page messages
 * pass an origin check, go on to a plugin, a builtin group or the invoke handler, and are answered
 * through a Resolver that posts back to the loop. Window closing, event delivery and exit run on
 * that loop too, so their order is the order of its queue. Two mutexes guard the window map and
 * the handler list, and neither is held while handlers run. setup_plugins() and run() hand out
 * handles made from weak_from_this(), so the core has to be owned by a shared_ptr before either is
 * called.
 */
#include "shell/app_core.h"

#include <fmt/format.h>

#include <future>

#include "base/log.h"
#include "runtime/runtime.h"
#include "shell/builtin_commands.h"
#include "shell/origin.h"

namespace tavio::shell {
namespace {

constexpr std::string_view kTarget = "shell";

// Shared by post() and run_sync(), so a task the loop refuses and one it drops later look the same
// to callers.
ShellError loop_closed() { return {ErrorKind::event_loop_closed, "the event loop has ended"}; }

}  // namespace

// Members are initialised in the order the header declares them. context_ has to come first, since
// paths_, access_ and the asset servers read it after parts.context has been moved from, and
// asset_protocol_ also needs paths_ to be ready. A context without an access policy gets
// DenyAllAccess, so plugin commands are then refused rather than let through.
AppCore::AppCore(Parts parts)
    : context_(std::move(parts.context)),
      backend_(std::move(parts.backend)),
      states_(std::move(parts.states)),
      plugins_(std::move(parts.plugins)),
      setup_(std::move(parts.setup)),
      invoke_handler_(std::move(parts.invoke_handler)),
      runtime_(std::move(parts.runtime)),
      relaunch_(std::move(parts.relaunch)),
      paths_(context_.app.identifier, PathResolver::Environment::from_process()),
      access_(context_.access ? context_.access : std::make_shared<DenyAllAccess>()),
      asset_server_(context_.assets, context_.csp),
      asset_protocol_(PathScope::compile(context_.asset_scope, {}, paths_)) {}

// The owner may have called shutdown() already; a second pass finds everything empty and does
// nothing.
AppCore::~AppCore() { shutdown(); }

void AppCore::shutdown() {
  // Tasks may hold handles into the app; they end before the parts they use.
  runtime_.reset();
  resources_.clear();
  plugins_.clear();
  // The windows are moved into a local map and destroyed when the function returns, after the lock
  // is released. A window that calls back into has_window() while it is being destroyed would
  // otherwise block on windows_mutex_, which is not recursive.
  std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    windows.swap(windows_);
  }
  graveyard_.clear();
}

runtime::Runtime& AppCore::runtime() {
  // A reference cannot express "none", so a call after shutdown() ends the process instead of
  // returning something unusable.
  if (!runtime_) {
    std::fprintf(stderr, "the application's run time is gone\n");
    std::abort();
  }
  return *runtime_;
}

Result<> AppCore::setup_plugins() {
  auto app = handle();
  for (const auto& plugin : plugins_) {
    auto done = plugin->setup(app);
    if (!done) {
      // Keeps the plugin's error kind, so callers can still branch on it, and adds the plugin's
      // name to the text.
      return shell_error(done.error().kind, fmt::format("plugin {} failed to set up: {}",
                                                        plugin->name(), done.error().message()));
    }
  }
  return {};
}

int AppCore::run(RunEventHandler handler) {
  run_handler_ = std::move(handler);
  // Returns only when the loop has ended. on_ready() is run by the backend, not here, so windows
  // and setup come after the loop is available.
  int code = backend_->run(*this, [this] { on_ready(); });
  {
    std::lock_guard lock(windows_mutex_);
    windows_.clear();
  }
  graveyard_.clear();
  // restart_ is set by exit_now() and read only here, once the windows are freed, so the new
  // instance starts after this one's windows are gone.
  if (restart_ && relaunch_) relaunch_();
  return code;
}

// Windows come first so that the setup closure can find them by label. A window that fails is
// logged and the start goes on, while a failing setup quits the loop with kSetupFailedExitCode,
// and receivers never see Ready.
void AppCore::on_ready() {
  for (const auto& config : context_.windows) {
    if (!config.create) continue;
    if (auto created = create_window(config); !created) {
      TAVIO_ERROR(kTarget, "window {} could not be created: {}", config.label,
                  created.error().message());
    }
  }
  if (setup_) {
    auto done = setup_(handle());
    if (!done) {
      TAVIO_ERROR(kTarget, "Failed to setup app: {}", done.error());
      backend_->quit(kSetupFailedExitCode);
      return;
    }
  }
  dispatch_run_event(run_events::Ready{});
}

Result<> AppCore::create_window(const WindowConfig& config) {
  if (has_window(config.label)) {
    return shell_error(ErrorKind::window_exists,
                       "a window labelled " + config.label + " exists already");
  }
  auto native = backend_->create_window(config);
  if (!native) return std::unexpected(native.error());
  // The lock is taken only after the backend call, so callbacks made during creation can query
  // windows without deadlock. Until the emplace the label is unknown, and on_window_event()
  // ignores events for it.
  std::lock_guard lock(windows_mutex_);
  windows_.emplace(config.label, std::move(*native));
  return {};
}

void AppCore::dispatch_run_event(const RunEvent& event) {
  auto app = handle();
  // The application's handler runs before the plugins, which follow in registration order.
  if (run_handler_) run_handler_(app, event);
  for (const auto& plugin : plugins_) plugin->on_run_event(app, event);
}

// ---- IPC ----

Resolver AppCore::make_resolver(const std::string& label, std::uint64_t id,
                                const std::string& cmd) {
  // A command may keep its Resolver for a long time, so it holds the core weakly and the window by
  // label. An answer that arrives after either has gone is dropped quietly.
  std::weak_ptr<AppCore> weak = weak_from_this();
  return Resolver(
      [weak, label, id](bool ok, InvokeBody body) {
        auto core = weak.lock();
        if (!core) return;
        // Runs later, as a loop task, and looks up core and window again, since both may have gone
        // between the answer and its delivery.
        auto deliver = [weak, label](auto send) {
          auto core = weak.lock();
          if (!core) return;
          if (auto* window = core->native(label)) {
            if (auto sent = send(*window); !sent) {
              TAVIO_DEBUG(kTarget, "answer to {} not delivered: {}", label, sent.error().message());
            }
          }
        };
        // Through the loop's queue even on the main thread: answers and events reach a page
        // in the order they were produced.
        IpcReply reply{id, ok, std::move(body)};
        if (core->backend_->takes_unencoded_replies()) {
          core->backend_->post([deliver, reply = std::move(reply)]() mutable {
            deliver([&](NativeWindow& window) { return window.post_reply_to_page(std::move(reply)); });
          });
          return;
        }
        // The capture is evaluated here, so the encoding is done on the answering thread and the
        // main thread only posts the finished text.
        core->backend_->post([deliver, message = encode_reply(reply)]() mutable {
          deliver([&](NativeWindow& window) { return window.post_to_page(std::move(message)); });
        });
      },
      cmd);
}

void AppCore::on_page_message(PageMessage message) {
  auto request = read_page_message(message.text);
  if (request) {
    request->window_label = std::move(message.window_label);
    request->webview_label = std::move(message.webview_label);
    request->origin_url = std::move(message.origin_url);
    on_ipc(std::move(*request));
    return;
  }
  const auto& fault = request.error();
  const auto& label = message.window_label;
  // Without a call id there is no promise on the page to settle, so the log is the only place to
  // report it.
  if (!fault.id) {
    TAVIO_WARN(kTarget, "[ipc] window {}: a page message that names no call was dropped: {}", label,
               fault.problem_for_log());
    return;
  }
  // Answered, so the page's promise settles; by the same rules as a call that could be read.
  auto resolver = make_resolver(label, *fault.id, "");
  // Checked before the fault is described, so a foreign page learns only that it was refused,
  // while an application page gets the actual problem.
  if (!is_app_origin(message.origin_url)) {
    TAVIO_WARN(kTarget, "[ipc] call {} refused: the calling page in {} is not the application's",
               *fault.id, label);
    resolver.reject(std::string(kForeignOriginText));
    return;
  }
  TAVIO_WARN(kTarget, "[ipc] window {}: call {} refused: {}", label, *fault.id,
             fault.problem_for_log());
  resolver.reject(fault.problem);
}

void AppCore::on_ipc(IpcRequest request) {
  Call call;
  // Built before the origin check, so a refusal can be answered too, and before request's fields
  // are moved into call below.
  call.resolver = make_resolver(request.window_label, request.id, request.cmd);
  if (!is_app_origin(request.origin_url)) {
    TAVIO_WARN(kTarget, "[ipc] {} refused: the calling page in {} is not the application's",
               request.cmd, request.window_label);
    call.reject(std::string(kForeignOriginText));
    return;
  }
  call.command = std::move(request.cmd);
  call.body = std::move(request.body);
  call.window_label = std::move(request.window_label);
  call.webview_label = std::move(request.webview_label);
  call.origin_url = std::move(request.origin_url);
  call.app = handle();

  if (call.command.starts_with("plugin:")) {
    route_plugin_call(call);
    return;
  }
  // The handler returns true when it has taken the command, and then answering is its job. False,
  // or no handler at all, ends in "not found".
  if (invoke_handler_ && invoke_handler_(call)) return;
  call.reject(fmt::format("Command {} not found", call.command));
}

void AppCore::route_plugin_call(Call& call) {
  // A copy, because call.command is overwritten below while rest still views this text and the
  // last error message needs the full name.
  const std::string key = call.command;
  AccessRequest access{key, call.window_label, call.webview_label, true, call.origin_url};
  // Asked with the full name before it is taken apart, so a command that is not admitted gets the
  // same answer whether or not such a plugin exists.
  if (!access_->admits(access)) {
    call.reject(fmt::format("Command {} not allowed by ACL", key));
    return;
  }
  std::string_view rest = std::string_view(key).substr(std::string_view("plugin:").size());
  auto bar = rest.find('|');
  // Both halves must be non-empty. "plugin:fs|read" leaves "fs|read" with bar at 2, giving plugin
  // "fs" and command "read"; "plugin:fs", "plugin:|read" and "plugin:fs|" are all rejected.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
    call.reject(fmt::format("Command {} not found", key));
    return;
  }
  call.plugin = std::string(rest.substr(0, bar));
  call.command = std::string(rest.substr(bar + 1));
  // Builtin groups are tried first, so a registered plugin with the same name as a group is not
  // reached.
  if (builtin::is_group(*call.plugin)) {
    builtin::handle(*this, call);
    return;
  }
  for (const auto& plugin : plugins_) {
    if (plugin->name() == *call.plugin) {
      if (plugin->on_command(call)) return;
      // The first plugin of that name decides; if it declines the command, no later one is asked.
      break;
    }
  }
  call.reject(fmt::format("Command {} not found", key));
}

// ---- windows ----

bool AppCore::has_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  return windows_.find(label) != windows_.end();
}

std::vector<std::string> AppCore::window_labels() const {
  // Returns a copy in label order, so callers can loop over it while windows are being closed.
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_) labels.push_back(label);
  return labels;
}

NativeWindow* AppCore::native(std::string_view label) {
  // The pointer outlives the lock. It stays usable through the task because handle_destroyed()
  // parks a window in graveyard_ instead of freeing it.
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Result<WindowHandlerId> AppCore::add_window_handler(
    std::string label, std::function<void(const WindowEvent&)> handler) {
  if (!has_window(label))
    return shell_error(ErrorKind::window_not_found, "no window labelled " + label);
  std::lock_guard lock(handlers_mutex_);
  WindowHandlerId id = next_handler_id_++;
  // The handler sits behind a shared_ptr so that on_window_event() can take it out of the list and
  // still run it after it has been removed.
  window_handlers_.push_back(
      {id, std::move(label),
       std::make_shared<const std::function<void(const WindowEvent&)>>(std::move(handler))});
  return id;
}

void AppCore::remove_window_handler(WindowHandlerId id) {
  std::lock_guard lock(handlers_mutex_);
  std::erase_if(window_handlers_, [&](const WindowHandler& h) { return h.id == id; });
}

Result<> AppCore::close_window(std::string_view label) {
  if (!has_window(label))
    return shell_error(ErrorKind::window_not_found, "no window labelled " + std::string(label));
  // Takes the same path as a close reported by the backend, so handlers may prevent it. Success
  // therefore means the request was handled, not that the window is gone.
  on_window_event(label, window_events::CloseRequested{});
  return {};
}

void AppCore::on_window_event(std::string_view label_view, const WindowEvent& event) {
  // Owns the label for the whole call, as the handlers below may release the storage behind the
  // view.
  std::string label(label_view);
  if (!has_window(label)) return;  // already gone (destroyed during exit, or unknown)
  std::vector<std::shared_ptr<const std::function<void(const WindowEvent&)>>> handlers;
  {
    // The matching handlers are copied under the lock and called without it, so a handler may add
    // or remove handlers. One added now first sees the next event; one removed now still gets this
    // one.
    std::lock_guard lock(handlers_mutex_);
    for (const auto& h : window_handlers_) {
      if (h.label == label) handlers.push_back(h.handler);
    }
  }
  for (const auto& h : handlers) (*h)(event);
  dispatch_run_event(run_events::WindowEventOccurred{label, event});

  if (auto* close = std::get_if<window_events::CloseRequested>(&event)) {
    // Read after both the window's handlers and the run-event receivers have run, so any of them
    // can keep the window open.
    if (close->is_prevented()) return;
    // Looked up again because a handler may already have destroyed the window. The map entry stays
    // until Destroyed is reported.
    if (auto* window = native(label)) {
      if (auto done = window->destroy(); !done) {
        TAVIO_ERROR(kTarget, "window {} could not be closed: {}", label, done.error().message());
      }
    }
  } else if (std::holds_alternative<window_events::Destroyed>(event)) {
    // Comes after the handlers, so they can still find the window by its label while they handle
    // Destroyed.
    handle_destroyed(label);
  }
}

void AppCore::handle_destroyed(const std::string& label) {
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    graveyard_.push_back(std::move(it->second));
    windows_.erase(it);
  }
  events_.remove_pages_of(label);
  {
    std::lock_guard lock(handlers_mutex_);
    std::erase_if(window_handlers_, [&](const WindowHandler& h) { return h.label == label; });
  }
  std::weak_ptr<AppCore> weak = weak_from_this();
  // A task posted now runs after the current one, when no caller still uses the window. If the
  // loop ends first, run() or shutdown() empties the graveyard.
  backend_->post([weak] {
    if (auto core = weak.lock()) core->graveyard_.clear();
  });
  // The last window gone: the program asks to end (a run-event handler may prevent it). Hidden
  // windows count as open; the application decides itself when its main window's end is the
  // program's end.
  if (!exiting_ && window_labels().empty()) request_exit(std::nullopt, false);
}

// Listeners are dropped in the started phase only; doing so in a later phase would remove those
// the new page has registered while loading.
void AppCore::on_page_load(std::string_view label, const PageLoad& load) {
  if (!has_window(label)) return;
  // A new document starts without listeners; the old one's are gone with it.
  if (load.phase == PageLoad::Phase::started) events_.remove_pages_of(label);
  dispatch_run_event(run_events::PageLoaded{std::string(label), load});
}

AssetResponse AppCore::serve_app_request(const AssetRequest& request) const {
  return asset_server_.serve(request);
}

AssetResponse AppCore::serve_asset_request(const AssetRequest& request) const {
  return asset_protocol_.serve(request);
}

std::vector<std::string> AppCore::page_init_scripts() const {
  std::vector<std::string> scripts;
  for (const auto& plugin : plugins_) {
    if (auto script = plugin->page_script()) scripts.push_back(std::move(*script));
  }
  return scripts;
}

// ---- main thread, events, exit ----

Result<> AppCore::post(std::function<void()> task) {
  // Success means the task was queued. One that is dropped when the loop ends goes unnoticed here,
  // unlike in run_sync().
  if (!backend_->post(std::move(task))) return std::unexpected(loop_closed());
  return {};
}

Result<> AppCore::run_sync(std::function<void()> task) {
  // Waiting on the main thread would block the very loop that has to run the task, so it runs
  // inline.
  if (backend_->is_main_thread()) {
    task();
    return {};
  }
  // The shared_ptr keeps the queued lambda copyable, which a promise held directly would not. The
  // future is taken first, because done is moved into the task.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The queued task holds the only reference, so a task the ending loop drops breaks the promise.
  if (!backend_->post([task = std::move(task), done = std::move(done)]() mutable {
        task();
        done->set_value();
      })) {
    return std::unexpected(loop_closed());
  }
  try {
    finished.get();
  } catch (const std::future_error&) {
    return std::unexpected(loop_closed());  // dropped when the loop ended
  }
  return {};
}

Result<> AppCore::emit(std::optional<std::string> target, std::string_view name,
                       nlohmann::json payload) {
  // Checked before queuing, so the caller gets the error directly; failures during delivery are
  // only logged.
  if (!is_valid_event_name(name)) {
    return shell_error(
        ErrorKind::invalid_event_name,
        fmt::format("invalid event name \"{}\": use letters, digits, -, /, : and _", name));
  }
  std::weak_ptr<AppCore> weak = weak_from_this();
  Event event{std::string(name), std::move(payload), std::move(target)};
  return post([weak, event = std::move(event)] {
    if (auto core = weak.lock()) core->deliver_event(event);
  });
}

void AppCore::deliver_event(const Event& event) {
  auto recipients = events_.recipients(event.name, event.target);
  for (const auto& label : window_labels()) {
    // Windows observe the event whether or not their page listens. With target "main" and windows
    // "log" and "main", only "main" observes it; without a target both do.
    if (event.target && *event.target != label) continue;
    if (auto* window = native(label)) window->observe_event(event.name, event.payload);
  }
  // Written once however many pages listen (the level events come 60 times a second).
  std::optional<std::string> payload_text;
  for (const auto& page : recipients.pages) {
    if (auto* window = native(page.window_label)) {
      if (!payload_text) payload_text = encode_event_payload(event.payload);
      auto sent = window->post_to_page(encode_event(
          PageEventMessage{event.name, page.listener, page.handler, nullptr}, *payload_text));
      if (!sent)
        TAVIO_DEBUG(kTarget, "event {} not delivered to {}: {}", event.name, page.window_label,
                    sent.error().message());
    }
  }
  // Native handlers run last, after the pages' messages have been handed over.
  for (const auto& handler : recipients.native) (*handler)(event);
}

// Always queued, even from the main thread, so the task that asks for the exit finishes before
// windows are destroyed.
void AppCore::request_exit(std::optional<int> code, bool restart) {
  std::weak_ptr<AppCore> weak = weak_from_this();
  (void)backend_->post([weak, code, restart] {
    if (auto core = weak.lock()) core->exit_now(code, restart);
  });
}

void AppCore::exit_now(std::optional<int> code, bool restart) {
  // Once an exit has gone through, further requests do nothing. A prevented one leaves exiting_
  // false, so the next request asks the receivers again.
  if (exiting_) return;
  run_events::ExitRequested requested{code};
  dispatch_run_event(requested);
  if (requested.is_prevented()) {
    TAVIO_DEBUG(kTarget, "exit prevented");
    return;
  }
  // Set before any window is destroyed, so handle_destroyed() does not request another exit when
  // the last one goes.
  exiting_ = true;
  // Cancels the leaving token only now that nobody prevented the exit, and before the windows go,
  // so long commands can stop early.
  begin_leaving();
  restart_ = restart;
  // Receivers saw the missing code in ExitRequested; from here on it counts as 0.
  int exit_code = code.value_or(0);
  // Walks a copy of the labels, since each Destroyed erases an entry from windows_. A Destroyed
  // that the backend reports later finds no window and is ignored.
  for (const auto& label : window_labels()) {
    if (auto* window = native(label)) {
      if (auto done = window->destroy(); !done) {
        TAVIO_WARN(kTarget, "window {} could not be destroyed at exit: {}", label,
                   done.error().message());
      }
    }
    // Backends may report Destroyed later, when the loop no longer runs: tell the handlers now.
    if (has_window(label)) on_window_event(label, window_events::Destroyed{});
  }
  dispatch_run_event(run_events::Exit{exit_code});
  backend_->quit(exit_code);
}

}  // namespace tavio::shell

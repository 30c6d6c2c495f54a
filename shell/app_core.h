#pragma once
// The application's engine, behind App, AppHandle and Window: it owns the backend, the
// windows, plugins, managed state, events and the run time, and implements the backend's
// callbacks (IPC admission and dispatch, window and page events, asset requests).
// Internal to the shell; other code uses the public handles.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/cancellation_token.h"
#include "shell/app.h"
#include "shell/app_asset_server.h"
#include "shell/asset_protocol.h"
#include "shell/backend.h"
#include "shell/event_bus.h"
#include "shell/path_resolver.h"
#include "shell/resource_table.h"
#include "shell/window.h"

namespace tavio::shell {

// What a page outside the application's origin is told when it calls a command.
inline constexpr std::string_view kForeignOriginText =
    "IPC refused: the calling page is not served from the application's origin";

class AppCore final : public BackendHost, public std::enable_shared_from_this<AppCore> {
 public:
  struct Parts {
    Context context;
    std::unique_ptr<Backend> backend;
    std::shared_ptr<StateStore> states;
    std::vector<std::unique_ptr<Plugin>> plugins;
    SetupClosure setup;
    InvokeHandler invoke_handler;
    std::shared_ptr<runtime::Runtime> runtime;
    std::function<void()> relaunch;
  };

  explicit AppCore(Parts parts);
  ~AppCore() override;

  // Sets up the plugins in order; the first failure stops.
  Result<> setup_plugins();
  int run(RunEventHandler handler);
  // Stops the run time and drops plugins and windows, on the owner's thread.
  void shutdown();

  // BackendHost
  void on_page_message(PageMessage message) override;
  void on_ipc(IpcRequest request) override;
  void on_window_event(std::string_view label, const WindowEvent& event) override;
  void on_page_load(std::string_view label, const PageLoad& load) override;
  AssetResponse serve_app_request(const AssetRequest& request) const override;
  AssetResponse serve_asset_request(const AssetRequest& request) const override;
  std::vector<std::string> page_init_scripts() const override;

  AppHandle handle() { return AppHandle(weak_from_this()); }
  Backend& backend() { return *backend_; }
  const std::shared_ptr<StateStore>& states() const { return states_; }
  EventBus& events() { return events_; }
  ResourceTable& resources() { return resources_; }
  const Context& context() const { return context_; }
  const PathResolver& paths() const { return paths_; }
  runtime::Runtime& runtime();

  Result<> post(std::function<void()> task);
  Result<> run_sync(std::function<void()> task);
  Result<> emit(std::optional<std::string> target, std::string_view event, nlohmann::json payload);
  void request_exit(std::optional<int> code, bool restart);
  const runtime::CancellationToken& leaving() const { return leaving_; }
  void begin_leaving() const { leaving_.cancel(); }

  bool has_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  // Main thread only. The pointer stays valid for the current task.
  NativeWindow* native(std::string_view label);
  Result<WindowHandlerId> add_window_handler(std::string label,
                                             std::function<void(const WindowEvent&)> handler);
  void remove_window_handler(WindowHandlerId id);
  // Main thread: as if the user closed the window.
  Result<> close_window(std::string_view label);

 private:
  struct WindowHandler {
    WindowHandlerId id;
    std::string label;
    std::shared_ptr<const std::function<void(const WindowEvent&)>> handler;
  };

  void on_ready();
  Result<> create_window(const WindowConfig& config);
  void dispatch_run_event(const RunEvent& event);
  void handle_destroyed(const std::string& label);
  void exit_now(std::optional<int> code, bool restart);
  void deliver_event(const Event& event);
  void route_plugin_call(Call& call);
  Resolver make_resolver(const std::string& label, std::uint64_t id, const std::string& cmd);

  Context context_;
  std::unique_ptr<Backend> backend_;
  std::shared_ptr<StateStore> states_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupClosure setup_;
  InvokeHandler invoke_handler_;
  std::shared_ptr<runtime::Runtime> runtime_;
  std::function<void()> relaunch_;
  PathResolver paths_;
  std::shared_ptr<const CommandAccess> access_;
  AppAssetServer asset_server_;
  AssetProtocol asset_protocol_;
  EventBus events_;
  ResourceTable resources_;

  RunEventHandler run_handler_;
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows_;
  // Windows destroyed during the current task; freed by a later one, so a backend that
  // reports Destroyed from inside destroy() is not freed under its own feet.
  std::vector<std::unique_ptr<NativeWindow>> graveyard_;
  std::mutex handlers_mutex_;
  std::vector<WindowHandler> window_handlers_;
  WindowHandlerId next_handler_id_ = 1;
  runtime::CancellationToken leaving_;
  bool exiting_ = false;  // main thread
  bool restart_ = false;  // main thread
};

}  // namespace tavio::shell

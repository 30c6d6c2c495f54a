#include "plugins/rpa/lib/main_thread_handle.h"

namespace tavio::rpa {

std::expected<void, RpaError> MainThreadHandle::run(std::function<void()> task) const {
  auto taken = app_.run_on_main_thread(std::move(task));
  if (!taken) return std::unexpected(RpaError::internal("run_on_main_thread: " + taken.error().message()));
  return {};
}

MainThreadHandle make_main_thread_handle(const shell::AppHandle& app) { return MainThreadHandle(app); }

}  // namespace tavio::rpa

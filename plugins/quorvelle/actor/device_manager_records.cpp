#include "plugins/quorvelle/actor/device_manager_records.h"

#include "runtime/notify.h"

namespace tavio::quorvelle {

const char* to_log_text(TransportKind kind) { return kind == TransportKind::Wifi ? "Wifi" : "Ble"; }

WifiLinkHold::~WifiLinkHold() {
  std::vector<std::weak_ptr<runtime::Notify>> wake;
  {
    std::lock_guard lock(mutex_);
    wake.swap(wake_);
  }
  for (const auto& weak : wake) {
    if (auto released = weak.lock()) released->notify_waiters();
  }
}

void WifiLinkHold::wake_at_end(std::weak_ptr<runtime::Notify> released) const {
  std::lock_guard lock(mutex_);
  wake_.push_back(std::move(released));
}

}  // namespace tavio::quorvelle

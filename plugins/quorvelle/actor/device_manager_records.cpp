#include "plugins/quorvelle/actor/device_manager_records.h"

namespace tavio::quorvelle {

const char* to_log_text(TransportKind kind) { return kind == TransportKind::Wifi ? "Wifi" : "Ble"; }

}  // namespace tavio::quorvelle

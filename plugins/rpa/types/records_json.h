#pragma once
// JSON forms of the platform records, keys in field order; optional fields are left out when
// absent.

#include <nlohmann/json_fwd.hpp>

#include "plugins/rpa/types/records.h"

namespace tavio::rpa {

nlohmann::ordered_json serialize(const CursorPosition& position);
nlohmann::ordered_json serialize(const SystemInfo& info);
nlohmann::ordered_json serialize(const ScreenshotResult& shot);
nlohmann::ordered_json serialize(const WindowInfo& window);
nlohmann::ordered_json serialize(const WindowCapability& capability);

}  // namespace tavio::rpa

#include "app/ipc/system_records.h"

namespace tavio::app {

nlohmann::ordered_json to_json(const CpuArchitectureResult& result) {
  nlohmann::ordered_json out;
  out["arch"] = result.arch;
  return out;
}

nlohmann::ordered_json to_json(const KeyboardLayoutResult& result) {
  nlohmann::ordered_json out;
  out["layoutId"] = result.layout_id;
  return out;
}

}  // namespace tavio::app

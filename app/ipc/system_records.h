#pragma once
// Results of the two system queries (camelCase keys).

#include <nlohmann/json.hpp>
#include <string>

namespace tavio::app {

struct CpuArchitectureResult {
  std::string arch;
  friend bool operator==(const CpuArchitectureResult&, const CpuArchitectureResult&) = default;
};

struct KeyboardLayoutResult {
  std::string layout_id;
  friend bool operator==(const KeyboardLayoutResult&, const KeyboardLayoutResult&) = default;
};

nlohmann::ordered_json to_json(const CpuArchitectureResult& result);  // {"arch"}
nlohmann::ordered_json to_json(const KeyboardLayoutResult& result);   // {"layoutId"}

}  // namespace tavio::app

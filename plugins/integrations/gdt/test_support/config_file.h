#pragma once
// Test helper: writes gdt_config.json where the plugin of a TempHome looks for it.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "plugins/integrations/gdt/models/config/gdt_config_json.h"
#include "testing/temp_home.h"

namespace tavio::gdt::testing {

inline std::filesystem::path config_file(const tavio::testing::TempHome& home) {
  return home.config_home() / "tavio/gdt_config.json";
}

// The default configuration with `changes` merged over it.
inline void write_config(const tavio::testing::TempHome& home, const nlohmann::json& changes) {
  nlohmann::json config = nlohmann::json::parse(serialize(GdtConfig{}));
  config.merge_patch(changes);
  std::filesystem::create_directories(config_file(home).parent_path());
  std::ofstream(config_file(home)) << config.dump();
}

inline nlohmann::json read_config(const tavio::testing::TempHome& home) {
  std::ifstream in(config_file(home));
  return nlohmann::json::parse(in);
}

}  // namespace tavio::gdt::testing

#include "app/lib/log_plugin_config.h"

#include <nlohmann/json.hpp>

#include "app/lib/log_context.h"

namespace tavio::app {

bool is_genie_log_target(const log::Record& record) {
  return record.target.starts_with("genie::");
}

bool is_gdt_log_target(const log::Record& record) { return record.target.starts_with("gdt::"); }

std::string json_log_format(const log::Record& record) {
  // The records carry no source location: file and module path stay empty, line 0.
  nlohmann::json object = {{"message", record.message},
                           {"level", log::level_name(record.level)},
                           {"target", record.target},
                           {"module_path", ""},
                           {"file", ""},
                           {"line", 0}};
  // Fields sit beside the message, as structured records are read; one named "message" is the
  // message of a record that has none of its own.
  for (const auto& field : record.fields) {
    if (!object.contains(field.key) || (field.key == "message" && record.message.empty())) {
      object[field.key] = field.value;
    }
  }
  // nlohmann::json keeps object keys sorted, which is the order the records are read in.
  return merge_log_context(std::move(object)).dump(-1, ' ', false,
                                                    nlohmann::json::error_handler_t::replace);
}

shell::LogPluginOptions build_log_plugin(bool debug) {
  shell::LogPluginOptions options;
  options.level = debug ? log::Level::trace : log::Level::info;
  options.outputs = {
      {shell::LogOutput::Kind::webview, "", nullptr},
      {shell::LogOutput::Kind::file, std::string(kGenieLogFile), is_genie_log_target},
      {shell::LogOutput::Kind::file, std::string(kGdtLogFile), is_gdt_log_target},
  };
  options.max_file_size = kLogFileMaxBytes;
  options.keep_files = kLogFilesKept;
  options.format = json_log_format;
  return options;
}

}  // namespace tavio::app

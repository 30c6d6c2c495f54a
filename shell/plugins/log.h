#pragma once
// Plugin "log": the logging bridge. While the app runs it receives every record of the
// logging facade that passes its level and hands it to its outputs:
//   - web view: emitted to the pages as "log://log" {"level": 1..5 (trace..error), "message"}
//   - file: <name>.log in the application's log folder, rotated when it reaches max_file_size,
//     keeping keep_files rotated files (<name>.1.log is the newest)
// each output with its own record filter. `format` turns a record into the text written (by
// default the message). Command: log {level, message, location?} from pages, logged with the
// target "webview" (or the location). Which outputs and filters the program uses is start-up's.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "shell/plugin.h"

namespace tavio::shell {

inline constexpr std::string_view kLogEvent = "log://log";

struct LogOutput {
  enum class Kind { webview, file };
  Kind kind = Kind::webview;
  std::string file_name;                           // for files, without extension
  std::function<bool(const log::Record&)> filter;  // none: every record
};

struct LogPluginOptions {
  log::Level level = log::Level::info;
  std::vector<LogOutput> outputs;
  std::uint64_t max_file_size = 5'000'000;
  std::size_t keep_files = 14;
  std::function<std::string(const log::Record&)> format;
};

std::unique_ptr<Plugin> make_log_plugin(LogPluginOptions options);

}  // namespace tavio::shell

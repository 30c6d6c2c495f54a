/*
 * Connects the logging facade to files and pages, and lets pages log through the same facade.
 * setup builds one sink from the options and adds it; the facade then hands records to write,
 * which checks the level, formats the text once and offers it to each output in turn. A page's log
 * command dispatches into the facade, so its record can come back through that same sink. The sink
 * is flushed and removed on the Exit event or in the destructor, whichever comes first.
 */
#include "shell/plugins/log.h"

#include <spdlog/sinks/rotating_file_sink.h>

#include <mutex>

namespace tavio::shell {
namespace {

using nlohmann::json;

int page_level(log::Level level) {
  switch (level) {
    case log::Level::trace:
      return 1;
    case log::Level::debug:
      return 2;
    case log::Level::info:
      return 3;
    case log::Level::warn:
      return 4;
    default:
      return 5;
  }
}

class BridgeSink final : public log::Sink {
 public:
  BridgeSink(AppHandle app, LogPluginOptions options, const std::filesystem::path& folder)
      : app_(std::move(app)), options_(std::move(options)) {
    for (const auto& output : options_.outputs) {
      std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> file;
      if (output.kind == LogOutput::Kind::file && !folder.empty()) {
        try {
          file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
              (folder / (output.file_name + ".log")).string(), options_.max_file_size,
              options_.keep_files);
          // The text arrives already formatted, so the pattern adds no time or level of its own.
          file->set_pattern("%v");
        } catch (const std::exception& e) {
          // A log file that cannot be opened must not stop the program; the others still work.
          std::fprintf(stderr, "log file %s could not be opened: %s\n", output.file_name.c_str(),
                       e.what());
        }
      }
      // Pushed even when null, because write finds the file of outputs[i] at files_[i]. With a web
      // view first and a file second, files_ is {null, file}.
      files_.push_back(std::move(file));
    }
  }

  void write(const log::Record& record) override {
    if (record.level < options_.level) return;
    // The shell's own delivery diagnostics would feed back into the pages through this sink.
    if (record.target.starts_with("shell")) return;
    std::string text = options_.format ? options_.format(record) : record.message;
    for (std::size_t i = 0; i < options_.outputs.size(); ++i) {
      const auto& output = options_.outputs[i];
      if (output.filter && !output.filter(record)) continue;
      if (output.kind == LogOutput::Kind::webview) {
        (void)app_.emit(kLogEvent, {{"level", page_level(record.level)}, {"message", text}});
      } else if (files_[i]) {
        // The sink is called directly, without a logger. The record's level was checked above and
        // "%v" prints none, so a fixed info level is enough.
        spdlog::details::log_msg msg(spdlog::source_loc{}, "", spdlog::level::info, text);
        files_[i]->log(msg);
      }
    }
  }

  void flush() override {
    for (const auto& f : files_) {
      if (f) f->flush();
    }
  }

 private:
  AppHandle app_;
  LogPluginOptions options_;
  std::vector<std::shared_ptr<spdlog::sinks::rotating_file_sink_mt>> files_;
};

class LogPlugin final : public Plugin {
 public:
  explicit LogPlugin(LogPluginOptions options) : options_(std::move(options)) {}
  ~LogPlugin() override { detach(); }

  std::string_view name() const override { return "log"; }

  Result<> setup(const AppHandle& app) override {
    // Without a log folder the file outputs are left out: writing them into whatever folder the
    // program was started from would scatter logs (with patient-system lines) in random places.
    std::filesystem::path dir;
    if (auto folder = app.path().resolve(BaseDirectory::app_log)) {
      dir = *folder;
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
    } else {
      std::fprintf(stderr, "no log folder: log files are not written (%s)\n",
                   folder.error().message().c_str());
    }
    sink_ = std::make_shared<BridgeSink>(app, options_, dir);
    log::add_sink(sink_);
    return {};
  }

  std::vector<std::string> command_names() const override { return {"log"}; }
  bool on_command(Call& call) override {
    if (call.command != "log") return false;
    auto level = call.arg<int>("level");
    // The comma expression rejects the call and still returns true: the command was recognised,
    // even though its arguments were bad.
    if (!level) return call.reject(level.error()), true;
    auto message = call.arg<std::string>("message");
    if (!message) return call.reject(message.error()), true;
    auto location = call.optional_arg<std::string>("location");
    if (!location) return call.reject(location.error()), true;
    // Pages count from 1, so index 0 is only a filler. The clamp keeps the index in range: 0
    // becomes 1 (trace), 3 is info and 9 becomes 5 (error).
    static constexpr log::Level kLevels[] = {log::Level::trace, log::Level::trace,
                                             log::Level::debug, log::Level::info,
                                             log::Level::warn,  log::Level::error};
    log::Level l = kLevels[std::clamp(*level, 1, 5)];
    std::string target = location->value_or("webview");
    if (log::enabled(l, target)) log::dispatch(l, target, *message);
    call.resolve(nullptr);
    return true;
  }

  void on_run_event(const AppHandle&, const RunEvent& event) override {
    if (std::holds_alternative<run_events::Exit>(event)) detach();
  }

 private:
  // Runs at most once per sink: the reset makes a later call, such as the destructor's after Exit,
  // return at once. The flush comes first, while the plugin still holds the sink.
  void detach() {
    if (!sink_) return;
    sink_->flush();
    log::remove_sink(sink_);
    sink_.reset();
  }

  LogPluginOptions options_;
  std::shared_ptr<log::Sink> sink_;
};

}  // namespace

std::unique_ptr<Plugin> make_log_plugin(LogPluginOptions options) {
  return std::make_unique<LogPlugin>(std::move(options));
}

}  // namespace tavio::shell

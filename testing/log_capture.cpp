/*
 * Collects log records in a sink that is registered with the logger for as long as the LogCapture
 * object lives. The sink has its own mutex, and the searches work on a copy taken by records(), so
 * logging can go on while they run.
 */
#include "testing/log_capture.h"

namespace tavio::testing {

class LogCapture::Sink : public log::Sink {
 public:
  void write(const log::Record& record) override {
    std::lock_guard lock(mu);
    records.push_back(record);
  }
  mutable std::mutex mu;
  std::vector<log::Record> records;
};

LogCapture::LogCapture(std::string_view filter) : sink_(std::make_shared<Sink>()) {
  log::set_filter(filter);
  // The filter is set first, so it is in force when the sink starts to collect.
  log::add_sink(sink_);
}

LogCapture::~LogCapture() {
  log::remove_sink(sink_);
  log::init_filter_from_env("info");
}

std::vector<log::Record> LogCapture::records() const {
  std::lock_guard lock(sink_->mu);
  return sink_->records;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const auto& r : records()) out.push_back(r.message);
  return out;
}

std::vector<std::string> LogCapture::messages_for(std::string_view target) const {
  std::vector<std::string> out;
  for (const auto& r : records()) {
    if (r.target == target) out.push_back(r.message);
  }
  return out;
}

bool LogCapture::contains(std::string_view needle) const {
  for (const auto& r : records()) {
    if (r.message.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> LogCapture::first_mention(std::string_view needle,
                                                     log::Level from) const {
  for (const auto& r : records()) {
    if (r.level < from) continue;
    // Within a record the message comes before the fields. A field match returns both, such as
    // "failed error=code=abc123", so a failed assertion shows where the text was.
    if (r.message.find(needle) != std::string::npos) return r.message;
    for (const auto& f : r.fields) {
      if (f.value.find(needle) != std::string::npos) return r.message + " " + f.key + "=" + f.value;
    }
  }
  return std::nullopt;
}

void LogCapture::clear() {
  std::lock_guard lock(sink_->mu);
  sink_->records.clear();
}

}  // namespace tavio::testing

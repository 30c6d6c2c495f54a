#pragma once
// The default sink: one human-readable line per record on standard error, through spdlog
// (colours unless NO_COLOR is set or stderr is not a terminal).

#include <memory>

#include "base/log.h"

namespace spdlog::sinks {
class sink;
}

namespace tavio::log {

class StderrSink : public Sink {
 public:
  StderrSink();
  void write(const Record& record) override;
  void flush() override;

 private:
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

// Adapts any spdlog sink (rotating files, for example) to the facade; the record's target
// becomes spdlog's logger name and its fields are appended as key=value.
class SpdlogSink : public Sink {
 public:
  explicit SpdlogSink(std::shared_ptr<spdlog::sinks::sink> sink);
  void write(const Record& record) override;
  void flush() override;

 private:
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace tavio::log

#pragma once
// Captures log records while it lives, for asserting on exact log lines in tests.
//   testing::LogCapture logs;               // installs itself as a sink
//   ...
//   EXPECT_TRUE(logs.contains("[GDT] started"));

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace tavio::testing {

class LogCapture {
 public:
  // Lets every level through for the targets the test cares about while it lives ("trace"
  // everywhere by default); the previous filter is restored on destruction.
  explicit LogCapture(std::string_view filter = "trace");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<log::Record> records() const;
  std::vector<std::string> messages() const;
  std::vector<std::string> messages_for(std::string_view target) const;
  // True when some message contains `needle`.
  bool contains(std::string_view needle) const;
  // The first message or field value that contains `needle` (what must never be logged), among
  // the records at `from` or above (info and above reach the crash service).
  std::optional<std::string> first_mention(std::string_view needle,
                                           log::Level from = log::Level::trace) const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace tavio::testing

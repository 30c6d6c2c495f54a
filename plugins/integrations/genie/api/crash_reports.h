#pragma once
// What the Genie client hands to the crash-report service: message events and breadcrumbs.
// The service itself lives elsewhere; the client only sees this interface, so it can run
// without one and tests can record what would have been sent.

#include <string>
#include <utility>
#include <vector>

namespace tavio::genie {

enum class CrashLevel { info, warning, error };

struct CrashTag {
  std::string key;
  std::string value;
  bool operator==(const CrashTag&) const = default;
};

class CrashReports {
 public:
  virtual ~CrashReports() = default;
  // A message event; `tags` apply to this event only.
  virtual void capture_message(CrashLevel level, std::string message,
                               std::vector<CrashTag> tags) = 0;
  virtual void add_breadcrumb(std::string category, CrashLevel level, std::string message) = 0;
};

}  // namespace tavio::genie

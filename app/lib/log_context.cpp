/*
 * Holds one JSON object, built by the first init_log_context, and copies its keys into log records
 * on request.
 */
#include "app/lib/log_context.h"

#include <mutex>
#include <nlohmann/json.hpp>

namespace tavio::app {
namespace {

std::once_flag context_once;
const nlohmann::json* shared_context = nullptr;  // written once under context_once, never freed

// Fixed at compile time: it names the architecture the program was built for.
const char* machine_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

}  // namespace

void init_log_context(std::string_view version) {
  std::call_once(context_once, [version] {
    shared_context = new nlohmann::json{{"runtime", "native-cpp"},
                                 {"service", kServiceName},
                                 {"desktop_version", version},
                                 {"os", "linux"},
                                 {"arch", machine_arch()},
                                 {"family", "unix"}};
  });
}

const nlohmann::json* log_context() { return shared_context; }

nlohmann::json merge_log_context(nlohmann::json value) {
  if (shared_context == nullptr || !value.is_object()) return value;
  // Assignment overwrites: {"os": "x", "n": 1} comes back with os "linux" and n still 1, plus the
  // other context keys.
  for (const auto& [key, v] : shared_context->items()) value[key] = v;
  return value;
}

}  // namespace tavio::app

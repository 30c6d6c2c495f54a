#pragma once
// Introspection of the sound server: its defaults, sources, sinks and sink inputs.
// Each call runs under the loop's lock and waits for the server's answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/pulse/pulse_loop.h"

namespace tavio::platform::audio::pulse {

struct ServerDefaults {
  std::string default_sink;
  std::string default_source;
};

struct SourceInfo {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  bool is_monitor = false;
  pa_sample_spec spec{};
};

struct SinkInfo {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  std::string monitor_source;
  pa_sample_spec spec{};
};

struct SinkInputInfo {
  std::uint32_t index = 0;
  std::uint32_t sink = 0;
  bool corked = false;
  std::optional<std::string> process_id;  // the client's "application.process.id"
};

std::expected<ServerDefaults, std::string> query_defaults(PulseLoop& loop);
std::expected<std::vector<SourceInfo>, std::string> query_sources(PulseLoop& loop);
std::expected<std::vector<SinkInfo>, std::string> query_sinks(PulseLoop& loop);
std::expected<std::vector<SinkInputInfo>, std::string> query_sink_inputs(PulseLoop& loop);

}  // namespace tavio::platform::audio::pulse

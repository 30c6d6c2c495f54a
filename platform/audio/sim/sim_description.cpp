/*
 * Turns a JSON description into a simulated host with its devices. The text is parsed strictly,
 * then read from the document down to devices, configurations and signals, each reader returning
 * either a value or a Problem that points at the offending JSON value. TAVIO_TRY hands the first
 * problem straight up, so one error is reported at a time. Only at the top is that pointer turned
 * into a line and column. The host is made after both device lists have been read without a
 * problem, so a bad description never yields a partly filled one.
 */
#include "platform/audio/sim/sim_description.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <vector>

#include "base/json_strict.h"
#include "base/try.h"

namespace tavio::platform::audio::sim {

namespace {

using Json = nlohmann::json;
using Pointer = Json::json_pointer;

// Often enough for a stream to see its audio in small steps, as from a real device.
constexpr auto kFeedPeriod = std::chrono::milliseconds(10);
// Applies to a tone that names no amplitude of its own.
constexpr double kDefaultAmplitude = 0.5;

// Holds a place in the JSON tree rather than in the text, so the readers need not know the source
// text; sim_host_from_description finds the line and column later.
struct Problem {
  Pointer where;
  std::string what;
};

template <typename T>
using Read = std::expected<T, Problem>;

std::unexpected<Problem> problem(Pointer where, std::string what) {
  return std::unexpected(Problem{std::move(where), std::move(what)});
}

// Readers call this before anything else: it also proves that the value is an object, which their
// later lookups by key rely on.
Read<void> only_keys(const Json& value, const Pointer& where, std::string_view what,
                     std::initializer_list<std::string_view> allowed) {
  if (!value.is_object()) return problem(where, fmt::format("{} must be an object", what));
  for (const auto& [key, ignored] : value.items()) {
    bool known = false;
    for (auto name : allowed) known = known || key == name;
    // The pointer goes to the unknown key's value, so {"input": []} is reported at column 11,
    // where the array starts, and not at the key in column 2.
    if (!known) return problem(where / key, fmt::format("unknown key \"{}\" in {}", key, what));
  }
  return {};
}

Read<std::uint64_t> whole_number(const Json& object, const Pointer& where, std::string_view what,
                                 const std::string& key, std::uint64_t min, std::uint64_t max) {
  // A missing key has no place of its own, so the error points at the enclosing object. The test
  // must also come before the lookup, because [] on a const JSON object is undefined for an absent
  // key.
  if (!object.contains(key)) return problem(where, fmt::format("{} needs \"{}\"", what, key));
  const Json& value = object[key];
  // Negative numbers and those written with a fraction, such as -1 or 48000.0, are not stored as
  // unsigned and fail the first test, which also keeps get() from converting them. Both limits are
  // inclusive.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() < min ||
      value.get<std::uint64_t>() > max) {
    return problem(where / key,
                   fmt::format("\"{}\" must be a whole number from {} to {}", key, min, max));
  }
  return value.get<std::uint64_t>();
}

Read<SampleFormat> sample_format(const Json& object, const Pointer& where, std::string_view what) {
  if (!object.contains("sample_format")) {
    return problem(where, fmt::format("{} needs \"sample_format\"", what));
  }
  const Json& value = object["sample_format"];
  if (value.is_string()) {
    // The comparison is exact, case included: "F32" matches and "f32" falls through to the error,
    // as does a value that is not a string.
    for (SampleFormat f : kAllSampleFormats) {
      if (value.get<std::string>() == sample_format_name(f)) return f;
    }
  }
  return problem(where / "sample_format",
                 "\"sample_format\" must be one of I8, I16, I24, I32, I64, U8, U16, U32, U64, "
                 "F32, F64");
}

Read<std::uint16_t> channels(const Json& object, const Pointer& where, std::string_view what) {
  // The upper limit of 64 makes the narrowing to 16 bits lossless.
  return static_cast<std::uint16_t>(
      TAVIO_TRY(whole_number(object, where, what, "channels", 1, 64)));
}

Read<std::uint32_t> rate(const Json& object, const Pointer& where, std::string_view what,
                         const std::string& key) {
  // The key is a parameter because a configuration has one rate and a range has two. The limit of
  // 768000 fits easily in 32 bits.
  return static_cast<std::uint32_t>(TAVIO_TRY(whole_number(object, where, what, key, 1, 768000)));
}

Read<SupportedStreamConfig> read_config(const Json& value, const Pointer& where) {
  constexpr std::string_view what = "a configuration";
  // Runs first so that a misspelt key is reported as unknown rather than as the absence of the key
  // it was meant to be.
  TAVIO_TRY(only_keys(value, where, what, {"channels", "sample_rate", "sample_format"}));
  SupportedStreamConfig config;
  config.channels = TAVIO_TRY(channels(value, where, what));
  config.sample_rate = TAVIO_TRY(rate(value, where, what, "sample_rate"));
  config.sample_format = TAVIO_TRY(sample_format(value, where, what));
  return config;
}

Read<SupportedConfigRange> read_range(const Json& value, const Pointer& where) {
  constexpr std::string_view what = "a supported configuration";
  TAVIO_TRY(only_keys(value, where, what,
                      {"channels", "min_sample_rate", "max_sample_rate", "sample_format"}));
  SupportedConfigRange range;
  range.channels = TAVIO_TRY(channels(value, where, what));
  range.min_sample_rate = TAVIO_TRY(rate(value, where, what, "min_sample_rate"));
  range.max_sample_rate = TAVIO_TRY(rate(value, where, what, "max_sample_rate"));
  // Equal limits are accepted and describe a single fixed rate, for example 44100 to 44100.
  if (range.max_sample_rate < range.min_sample_rate) {
    return problem(where / "max_sample_rate", "\"max_sample_rate\" is below \"min_sample_rate\"");
  }
  range.sample_format = TAVIO_TRY(sample_format(value, where, what));
  return range;
}

Read<std::vector<SupportedConfigRange>> read_ranges(const Json& value, const Pointer& where) {
  // An empty list is an error rather than a device without formats; leaving the key out is how a
  // description asks for the default.
  if (!value.is_array() || value.empty()) {
    return problem(where, "\"supported_configs\" must be a non-empty array");
  }
  std::vector<SupportedConfigRange> ranges;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The index becomes part of the pointer, so a problem in the second range is located in that
    // range and not at the list.
    ranges.push_back(TAVIO_TRY(read_range(value[i], where / i)));
  }
  return ranges;
}

Read<std::shared_ptr<SignalSource>> read_signal(const Json& value, const Pointer& where,
                                                const std::filesystem::path& folder) {
  TAVIO_TRY(only_keys(value, where, "a signal", {"tone", "amplitude", "wav"}));
  const bool has_tone = value.contains("tone");
  // The two flags are equal when both keys are present or both are absent, so this one test
  // rejects either case and leaves exactly one key for the code below.
  if (has_tone == value.contains("wav")) {
    return problem(where, "a signal needs either \"tone\" or \"wav\"");
  }
  if (has_tone) {
    const Json& tone_value = value["tone"];
    // Written as a negated comparison so that a NaN would be refused as well; the finite check
    // then excludes infinity.
    if (!tone_value.is_number() || !(tone_value.get<double>() > 0) ||
        !std::isfinite(tone_value.get<double>())) {
      return problem(where / "tone", "\"tone\" must be a frequency in Hz above 0");
    }
    double amplitude = kDefaultAmplitude;
    if (value.contains("amplitude")) {
      const Json& a = value["amplitude"];
      // Both ends are allowed: 0 gives a silent tone and 1 a sine that peaks at full scale.
      if (!a.is_number() || !(a.get<double>() >= 0 && a.get<double>() <= 1)) {
        return problem(where / "amplitude", "\"amplitude\" must be a number from 0 to 1");
      }
      amplitude = a.get<double>();
    }
    return tone(tone_value.get<double>(), static_cast<float>(amplitude));
  }
  // Reached only for a sound file. Refusing the key here keeps a description from asking for a
  // volume that would have no effect.
  if (value.contains("amplitude")) {
    return problem(where / "amplitude", "\"amplitude\" goes with \"tone\" only");
  }
  const Json& file_value = value["wav"];
  if (!file_value.is_string() || file_value.get<std::string>().empty()) {
    return problem(where / "wav", "\"wav\" must be the path of a sound file");
  }
  // A relative path is joined to the folder, while an absolute one replaces it: "dir" with "a.wav"
  // gives "dir/a.wav", but "/a.wav" stays as it is.
  const std::filesystem::path path = folder / file_value.get<std::string>();
  auto source = sound_file(path);
  if (!source) {
    return problem(where / "wav",
                   fmt::format("cannot read the sound file {}: {}", path.string(), source.error()));
  }
  return *source;
}

// One device as read, before any host exists. Absent ranges and a null signal mean that
// add_devices leaves those settings of the new device untouched.
struct DeviceDescription {
  std::string name;
  bool is_default = false;
  SupportedStreamConfig config = SimHost::default_config();
  std::optional<std::vector<SupportedConfigRange>> ranges;
  std::shared_ptr<SignalSource> signal;
};

Read<DeviceDescription> read_device(const Json& value, const Pointer& where, std::string_view what,
                                    const std::filesystem::path& folder) {
  TAVIO_TRY(
      only_keys(value, where, what, {"name", "default", "config", "supported_configs", "signal"}));
  DeviceDescription device;
  // Tested apart from the value check below so that a missing name is reported at the device and a
  // bad one at the name itself.
  if (!value.contains("name")) return problem(where, fmt::format("{} needs \"name\"", what));
  if (!value["name"].is_string() || value["name"].get<std::string>().empty()) {
    return problem(where / "name", "\"name\" must be a non-empty string");
  }
  device.name = value["name"].get<std::string>();
  if (value.contains("default")) {
    if (!value["default"].is_boolean()) {
      return problem(where / "default", "\"default\" must be true or false");
    }
    device.is_default = value["default"].get<bool>();
  }
  if (value.contains("config")) {
    device.config = TAVIO_TRY(read_config(value["config"], where / "config"));
  }
  if (value.contains("supported_configs")) {
    device.ranges = TAVIO_TRY(read_ranges(value["supported_configs"], where / "supported_configs"));
  }
  if (value.contains("signal")) {
    device.signal = TAVIO_TRY(read_signal(value["signal"], where / "signal", folder));
  }
  return device;
}

// Reads one of the two lists; a document without the key gives an empty vector and no error. The
// direction only words the messages.
Read<std::vector<DeviceDescription>> read_devices(const Json& document, const std::string& key,
                                                  std::string_view direction,
                                                  const std::filesystem::path& folder) {
  std::vector<DeviceDescription> devices;
  if (!document.contains(key)) return devices;
  const Pointer where = Pointer() / key;
  const Json& list = document[key];
  if (!list.is_array()) return problem(where, fmt::format("\"{}\" must be an array", key));
  const std::string what = fmt::format("an {} device", direction);
  std::optional<std::size_t> first_default;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto device = TAVIO_TRY(read_device(list[i], where / i, what, folder));
    if (device.is_default) {
      // The error points at the second "default": true, since the first was valid when it was
      // read. Any number of devices may say false, and a list may have no default at all.
      if (first_default) {
        return problem(where / i / "default",
                       fmt::format("more than one default {} device", direction));
      }
      first_default = i;
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

// Adds the devices in the order described. Source and ranges are set before the real-time feed is
// started, so a device is fully configured by then. The descriptions are taken by value because
// their ranges and signals are moved into the devices.
void add_devices(SimHost& host, std::vector<DeviceDescription> devices, DataFlow flow) {
  for (auto& d : devices) {
    auto device = flow == DataFlow::capture ? host.add_input_device(d.name, d.config)
                                            : host.add_output_device(d.name, d.config);
    if (d.ranges) device->set_supported_configs(std::move(*d.ranges));
    if (d.signal) device->set_source(std::move(d.signal));
    if (d.is_default) {
      if (flow == DataFlow::capture) {
        host.set_default_input(device);
      } else {
        host.set_default_output(device);
      }
    }
    // A real device delivers audio (if only silence) while anything records or plays.
    device->feed_in_real_time(kFeedPeriod);
  }
}

Read<std::shared_ptr<SimHost>> read_host(const Json& document,
                                         const std::filesystem::path& folder) {
  TAVIO_TRY(only_keys(document, Pointer(), "the description", {"inputs", "outputs"}));
  // Inputs are read first, so a problem there hides one in the outputs until it is mended. Sound
  // files are opened during these calls too, so an unreadable one also stops the host from being
  // made.
  auto inputs = TAVIO_TRY(read_devices(document, "inputs", "input", folder));
  auto outputs = TAVIO_TRY(read_devices(document, "outputs", "output", folder));
  auto host = std::make_shared<SimHost>();
  add_devices(*host, std::move(inputs), DataFlow::capture);
  add_devices(*host, std::move(outputs), DataFlow::render);
  return host;
}

}  // namespace

std::expected<std::shared_ptr<SimHost>, std::string> sim_host_from_description(
    std::string_view text, const std::filesystem::path& file) {
  auto document = tavio::json::parse_strict(text);
  if (!document) {
    // A syntax error or duplicate key brings its own position, as there is no finished document to
    // point into.
    return std::unexpected(fmt::format("{}:{}:{}: {}", file.string(), document.error().line,
                                       document.error().column, document.error().message));
  }
  // For a bare file name the parent path is empty, so relative sound files are then looked up from
  // the working directory.
  auto host = read_host(*document, file.parent_path());
  if (host) return *host;
  // Goes back to the text to find where the pointed-at value starts; if it cannot be found, the
  // error names the start of the file.
  const auto at =
      tavio::json::locate_value(text, host.error().where).value_or(tavio::json::TextPosition{1, 1});
  return std::unexpected(
      fmt::format("{}:{}:{}: {}", file.string(), at.line, at.column, host.error().what));
}

std::expected<std::shared_ptr<SimHost>, std::string> load_sim_host(
    const std::filesystem::path& file) {
  // Binary mode passes the bytes on unchanged, so reported columns match the file on every
  // platform.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // errno is read right after the failed open, before another library call can overwrite it.
    return std::unexpected(fmt::format("cannot read {}: {}", file.string(), std::strerror(errno)));
  }
  std::ostringstream text;
  text << in.rdbuf();
  return sim_host_from_description(text.str(), file);
}

}  // namespace tavio::platform::audio::sim

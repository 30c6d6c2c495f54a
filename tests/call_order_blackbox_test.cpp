// Calls sent back to back, without waiting for answers, are served in the order they were sent:
// starts and stops of a recording (both generations) and of the idle stream end, every time,
// in the state the last call asked for, each answer being the one its place implies.
// A recording start takes the recorder's own second before the computer's sound, so the pairs
// are shared among programs running side by side: each is sent its whole share in one go.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/headless_driver.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::HeadlessDriver;

constexpr int kPairs = 200;

constexpr const char* kHost = R"({
    "inputs": [{"name": "Desk Mic", "default": true, "signal": {"tone": 440, "amplitude": 0.5}}],
    "outputs": [{"name": "Speakers", "default": true, "signal": {"tone": 1000, "amplitude": 0.5}}]})";

json ok_data(const json& data) { return {{"error", nullptr}, {"result", {{"data", data}}}}; }

void send(HeadlessDriver& tavio, const std::string& id, const std::string& cmd, const json& args) {
  tavio.send_raw(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
}

// Programs side by side on the simulated host, each to be sent its share of the pairs.
constexpr int kPrograms = 5;
constexpr int kShare = kPairs / kPrograms;
static_assert(kShare * kPrograms == kPairs);

std::vector<std::unique_ptr<HeadlessDriver>> start_programs(const std::filesystem::path& host) {
  std::vector<std::unique_ptr<HeadlessDriver>> programs;
  for (int p = 0; p < kPrograms; ++p) {
    programs.push_back(std::make_unique<HeadlessDriver>(
        tavio::testing::HeadlessOptions{.env = {{"TAVIO_PLATFORM", "sim"},
                                                {"TAVIO_SIM_AUDIO", host.string()},
                                                {"TAVIO_LOG", "warn"}}}));
  }
  return programs;
}

// Each program's share of start/stop pairs written in one go, then `last` (when given).
void send_pairs(std::vector<std::unique_ptr<HeadlessDriver>>& programs,
                const std::string& start_cmd, const json& start_args, const std::string& stop_cmd,
                const json& stop_args, const std::string& last = "") {
  for (auto& tavio : programs) {
    for (int i = 0; i < kShare; ++i) {
      send(*tavio, "start-" + std::to_string(i), start_cmd, start_args);
      send(*tavio, "stop-" + std::to_string(i), stop_cmd, stop_args);
    }
    if (!last.empty()) send(*tavio, last, last, json::object());
  }
}

// Every pair's answers read by their ids and checked by `served` (false: a wrong pair); at most
// five wrong pairs are reported.
void check_pairs(std::vector<std::unique_ptr<HeadlessDriver>>& programs,
                 const std::function<bool(int, const json&, const json&)>& served) {
  int wrong = 0;
  for (std::size_t p = 0; p < programs.size(); ++p) {
    for (int i = 0; i < kShare && wrong < 5; ++i) {
      const auto started = programs[p]->wait_answer("start-" + std::to_string(i), 30s);
      const auto stopped = programs[p]->wait_answer("stop-" + std::to_string(i), 30s);
      if (!served(i, started, stopped)) {
        ++wrong;
        ADD_FAILURE() << "program " << p << ", pair " << i << ": " << started << " / " << stopped;
      }
    }
  }
}

void expect_recorder_pairs_in_order(bool v2) {
  SCOPED_TRACE(v2 ? "second generation" : "first generation");
  tavio::testing::TempDir dir;
  auto programs = start_programs(dir.write_file("audio.json", kHost));
  const json start = {
      {"params",
       {{"recording_devices", {{"input_device_name", "Desk Mic"}, {"output_device_name", "Speakers"}}},
        {"session_id", "order"},
        {"use_v2_recorder", v2}}}};
  const json stop = {{"params", {{"use_v2_recorder", v2}}}};
  send_pairs(programs, "start_recording", start, "stop_recording_without_backup_file", stop,
             "get_recording_state");
  check_pairs(programs, [](int, const json& started, const json& stopped) {
    return started.value("ok", json()) == ok_data("Listening on Speakers and Desk Mic") &&
           stopped.value("ok", json()) == ok_data(nullptr);
  });
  for (auto& tavio : programs) {
    EXPECT_EQ(tavio->wait_answer("get_recording_state", 30s).value("ok", json()),
              ok_data("Stopped"));
    EXPECT_EQ(tavio->finish().exit_code, 0);
  }
}

TEST(CallOrderBlackBox, RecordingStartsAndStopsOfTheFirstGenerationAreServedInOrder) {
  expect_recorder_pairs_in_order(false);
}

TEST(CallOrderBlackBox, RecordingStartsAndStopsOfTheSecondGenerationAreServedInOrder) {
  expect_recorder_pairs_in_order(true);
}

TEST(CallOrderBlackBox, IdleStreamStartsAndStopsAreServedInOrder) {
  tavio::testing::TempDir dir;
  auto programs = start_programs(dir.write_file("audio.json", kHost));
  send_pairs(programs, "plugin:audio-recorder|start_idle_stream", json::object(),
             "plugin:audio-recorder|stop_idle_stream", json::object());
  check_pairs(programs, [](int i, const json& started, const json& stopped) {
    return started == json{{"id", "start-" + std::to_string(i)}, {"ok", nullptr}} &&
           stopped == json{{"id", "stop-" + std::to_string(i)}, {"ok", nullptr}};
  });
  for (auto& tavio : programs) {
    // The last call was a stop: nothing runs, so a start is not refused and its meter begins.
    EXPECT_EQ(tavio->call("plugin:audio-recorder|start_idle_stream").value("ok", json("refused")),
              nullptr);
    EXPECT_FALSE(tavio->wait_event("AUDIO_LEVELS", 10s).is_null());
    EXPECT_EQ(tavio->call("plugin:audio-recorder|stop_idle_stream").value("ok", json("refused")),
              nullptr);
    EXPECT_EQ(tavio->finish().exit_code, 0);
  }
}

}  // namespace

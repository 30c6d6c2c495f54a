// Calls sent back to back, without waiting for answers, are served in the order they were sent:
// starts and stops of a recording (both generations) and of the idle stream end, every time,
// in the state the last call asked for, each answer being the one its place implies.
// A recording start takes the recorder's own second before the computer's sound, so the pairs
// are shared among programs running side by side: each gets its whole share in one go.

#include <gtest/gtest.h>

#include <chrono>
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
constexpr int kRecordingPrograms = 5;

constexpr const char* kHost = R"({
    "inputs": [{"name": "Desk Mic", "default": true, "signal": {"tone": 440, "amplitude": 0.5}}],
    "outputs": [{"name": "Speakers", "default": true, "signal": {"tone": 1000, "amplitude": 0.5}}]})";

json ok_data(const json& data) { return {{"error", nullptr}, {"result", {{"data", data}}}}; }

void send(HeadlessDriver& tavio, const std::string& id, const std::string& cmd, const json& args) {
  tavio.send_raw(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
}

// kPairs start/stop pairs in all, each program's share written in one go, then every answer
// read by its id.
void expect_recorder_pairs_in_order(bool v2) {
  SCOPED_TRACE(v2 ? "second generation" : "first generation");
  tavio::testing::TempDir dir;
  const auto description = dir.write_file("audio.json", kHost);
  const json start = {
      {"params",
       {{"recording_devices", {{"input_device_name", "Desk Mic"}, {"output_device_name", "Speakers"}}},
        {"session_id", "order"},
        {"use_v2_recorder", v2}}}};
  const json stop = {{"params", {{"use_v2_recorder", v2}}}};
  constexpr int share = kPairs / kRecordingPrograms;
  static_assert(share * kRecordingPrograms == kPairs);
  std::vector<std::unique_ptr<HeadlessDriver>> programs;
  for (int p = 0; p < kRecordingPrograms; ++p) {
    programs.push_back(std::make_unique<HeadlessDriver>(
        tavio::testing::HeadlessOptions{.env = {{"TAVIO_PLATFORM", "sim"},
                                                {"TAVIO_SIM_AUDIO", description.string()},
                                                {"TAVIO_LOG", "warn"}}}));
  }
  for (auto& tavio : programs) {
    for (int i = 0; i < share; ++i) {
      send(*tavio, "start-" + std::to_string(i), "start_recording", start);
      send(*tavio, "stop-" + std::to_string(i), "stop_recording_without_backup_file", stop);
    }
    send(*tavio, "state", "get_recording_state", json::object());
  }
  int wrong = 0;
  for (int p = 0; p < kRecordingPrograms; ++p) {
    auto& tavio = *programs[p];
    for (int i = 0; i < share && wrong < 5; ++i) {
      const auto started = tavio.wait_answer("start-" + std::to_string(i), 30s);
      const auto stopped = tavio.wait_answer("stop-" + std::to_string(i), 30s);
      if (started.value("ok", json()) != ok_data("Listening on Speakers and Desk Mic") ||
          stopped.value("ok", json()) != ok_data(nullptr)) {
        ++wrong;
        ADD_FAILURE() << "program " << p << ", pair " << i << ": " << started << " / " << stopped;
      }
    }
    EXPECT_EQ(tavio.wait_answer("state", 30s).value("ok", json()), ok_data("Stopped"))
        << "program " << p;
  }
  for (auto& tavio : programs) EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST(CallOrderBlackBox, RecordingStartsAndStopsOfTheFirstGenerationAreServedInOrder) {
  expect_recorder_pairs_in_order(false);
}

TEST(CallOrderBlackBox, RecordingStartsAndStopsOfTheSecondGenerationAreServedInOrder) {
  expect_recorder_pairs_in_order(true);
}

TEST(CallOrderBlackBox, IdleStreamStartsAndStopsAreServedInOrder) {
  tavio::testing::TempDir dir;
  const auto description = dir.write_file("audio.json", kHost);
  HeadlessDriver tavio({.env = {{"TAVIO_PLATFORM", "sim"},
                                {"TAVIO_SIM_AUDIO", description.string()},
                                {"TAVIO_LOG", "warn"}}});
  for (int i = 0; i < kPairs; ++i) {
    send(tavio, "start-" + std::to_string(i), "plugin:audio-recorder|start_idle_stream",
         json::object());
    send(tavio, "stop-" + std::to_string(i), "plugin:audio-recorder|stop_idle_stream",
         json::object());
  }
  int wrong = 0;
  for (int i = 0; i < kPairs && wrong < 5; ++i) {
    const auto started = tavio.wait_answer("start-" + std::to_string(i), 30s);
    const auto stopped = tavio.wait_answer("stop-" + std::to_string(i), 30s);
    if (started != json{{"id", "start-" + std::to_string(i)}, {"ok", nullptr}} ||
        stopped != json{{"id", "stop-" + std::to_string(i)}, {"ok", nullptr}}) {
      ++wrong;
      ADD_FAILURE() << "pair " << i << ": " << started << " / " << stopped;
    }
  }
  // The last call was a stop: nothing runs, so a start is not refused and its meter begins.
  EXPECT_EQ(tavio.call("plugin:audio-recorder|start_idle_stream").value("ok", json("refused")),
            nullptr);
  EXPECT_FALSE(tavio.wait_event("AUDIO_LEVELS", 10s).is_null());
  EXPECT_EQ(tavio.call("plugin:audio-recorder|stop_idle_stream").value("ok", json("refused")),
            nullptr);
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

}  // namespace

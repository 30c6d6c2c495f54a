// Dictation in the real program: the configuration command's checks and log line, whether
// dictation is configured, and the cue command on a simulated host with and without an output.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testing/eventually.h"
#include "testing/headless_driver.h"
#include "testing/temp_dir.h"

namespace {

using nlohmann::json;
using tavio::testing::HeadlessDriver;

// Builds a complete argument object that passes the checks as long as the URL does; tests erase
// one key from it to get a single fault. The inner {"en", "de"} becomes the array ["en","de"],
// because nlohmann makes an object only when each element is itself a pair that starts with a
// string. The default token and the surname are searched for in the log later, so they must stay
// distinctive.
json config(const std::string& url, const std::string& token = "tok-BLACKBOX-SECRET") {
  return {{"transcriptionBaseUrl", url},
          {"authToken", token},
          {"languages", {"en", "de"}},
          {"country", nullptr},
          {"userContext",
           {{"date_format", "DD/MM/YYYY"},
            {"spelling_preference", "en-GB"},
            {"output_language_code", "en"},
            {"clinician_title", "Dr"},
            {"clinician_firstname", "Jane"},
            {"clinician_surname", "Roe"}}}};
}

TEST(DictationBlackBox, ConfigurationIsCheckedStoredAndLoggedWithoutSecrets) {
  HeadlessDriver tavio({.env = {{"TAVIO_PLATFORM", "sim"}}});
  // The fallback is a null json, which is not equal to false: an answer without "ok", such as an
  // error, fails here instead of passing as "not configured".
  EXPECT_EQ(tavio.call("dictation_is_configured").value("ok", json()), false);

  struct Refusal {
    std::string url;
    std::string error;
  };
  // Each URL breaks one rule, and the whole error text is compared, so the field name in front of
  // the message is part of what is checked.
  for (const auto& r : std::vector<Refusal>{
           {"http://127.0.0.1:8443", "transcription_base_url: Base URL must use HTTPS"},
           {"https://user:pw@127.0.0.1:8443",
            "transcription_base_url: Base URL must not contain credentials"},
       }) {
    auto answer = tavio.call("dictation_set_config", config(r.url));
    EXPECT_EQ(answer.value("err", json()), r.error) << answer.dump();
  }
  auto empty = tavio.call("dictation_set_config", config(""));
  // Only the start is compared, as the text after the colon gives the detail of the failure. A
  // missing "err" reads as "" and fails the check too.
  EXPECT_TRUE(empty.value("err", "").starts_with("transcription_base_url: Invalid base URL: "))
      << empty.dump();
  EXPECT_EQ(tavio.call("dictation_is_configured").value("ok", json()), false)
      << "a refused configuration stores nothing";

  // The URL is one that would be accepted, so the refusal can only come from the missing key. The
  // message need only name that key; its wording is left open.
  auto no_languages = config("https://127.0.0.1:8443");
  no_languages.erase("languages");
  auto refused = tavio.call("dictation_set_config", no_languages);
  EXPECT_NE(refused.value("err", "").find("languages"), std::string::npos) << refused.dump();

  // The same check one level down: a key missing inside userContext must be named as well, and the
  // query below shows that neither incomplete configuration was stored.
  auto no_surname = config("https://127.0.0.1:8443");
  no_surname["userContext"].erase("clinician_surname");
  auto bad_context = tavio.call("dictation_set_config", no_surname);
  EXPECT_NE(bad_context.value("err", "").find("clinician_surname"), std::string::npos)
      << bad_context.dump();
  EXPECT_EQ(tavio.call("dictation_is_configured").value("ok", json()), false);

  auto accepted = tavio.call("dictation_set_config", config("HTTPS://127.0.0.1:8443/v1/dictation"));
  // The id is copied from the answer itself, so its value is not pinned, but the comparison still
  // fails if the answer holds any key besides "id" and "ok".
  EXPECT_EQ(accepted, json({{"id", accepted.value("id", 0)}, {"ok", nullptr}}));
  EXPECT_EQ(tavio.call("dictation_is_configured").value("ok", json()), true);
  // A later refusal leaves the stored configuration in force.
  tavio.call("dictation_set_config", config("http://127.0.0.1:8443"));
  EXPECT_EQ(tavio.call("dictation_is_configured").value("ok", json()), true);

  // Nothing records: the stop says so, with both events; the cancel succeeds on the idle pipeline.
  auto stop = tavio.call("dictation_stop");
  EXPECT_EQ(stop.value("ok", json()), json({{"type", "noAudio"}})) << stop.dump();
  EXPECT_EQ(tavio.wait_event("dictation:processing"), json::object());
  EXPECT_EQ(tavio.wait_event("dictation:result"), json({{"result", {{"type", "noAudio"}}}}));
  auto cancel = tavio.call("dictation_cancel");
  EXPECT_EQ(cancel, json({{"id", cancel.value("id", 0)}, {"ok", nullptr}}));

  // The log is judged only after the program has ended, so it covers the whole run, including the
  // refused call made after the accepted one.
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  const std::string line =
      "[Dictation] [DictationManager] Config updated: transcription_base_url=Some(\"127.0.0.1:"
      "8443\"), languages=[\"en\", \"de\"], has_user_context=true";
  const auto first = exit.stderr_text.find(line);
  EXPECT_NE(first, std::string::npos) << exit.stderr_text;
  EXPECT_EQ(exit.stderr_text.find("Config updated", first + line.size()), std::string::npos)
      << "only the accepted configuration is logged";
  EXPECT_EQ(exit.stderr_text.find("tok-BLACKBOX-SECRET"), std::string::npos);
  EXPECT_EQ(exit.stderr_text.find("Roe"), std::string::npos);
  EXPECT_EQ(exit.stderr_text.find("/v1/dictation"), std::string::npos);
}

TEST(DictationBlackBox, TheFirstSwitchOnPrimesTheMicrophoneOnceWithAThrowawayRecording) {
  tavio::testing::TempDir dir;
  const auto description = dir.write_file(
      "audio.json",
      R"({"inputs": [{"name": "Desk Mic", "default": true, "signal": {"tone": 440}}], "outputs": []})");
  HeadlessDriver tavio({.env = {{"TAVIO_PLATFORM", "sim"},
                                {"TAVIO_SIM_AUDIO", description.string()},
                                {"TAVIO_LOG", "info,app::dictation=debug"}}});
  // Here success is a null "ok", so the fallback has to be something other than null. With json()
  // an error answer would read as null and pass; json(1) makes it fail.
  ASSERT_EQ(tavio.call("dictation_set_config", config("https://127.0.0.1:9")).value("ok", json(1)),
            nullptr);
  EXPECT_EQ(tavio.call("dictation_set_enabled", {{"enabled", true}}).value("ok", json(1)), nullptr);
  // The switch-on is answered separately from the prime, so the test waits for the prime's last
  // log line. Switching off earlier could fall into the middle of the throwaway recording.
  EXPECT_TRUE(tavio::testing::eventually(
      [&] { return tavio.stderr_text().find("[Dictation] Audio prime complete") != std::string::npos; }))
      << tavio.stderr_text();
  // Switched on again: no second prime.
  EXPECT_EQ(tavio.call("dictation_set_enabled", {{"enabled", false}}).value("ok", json(1)), nullptr);
  EXPECT_EQ(tavio.call("dictation_set_enabled", {{"enabled", true}}).value("ok", json(1)), nullptr);
  // That something does not happen cannot be waited for, so a wrongly started second prime gets a
  // fixed time to show up in the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  const auto& log = exit.stderr_text;
  const auto opening = log.find("[Dictation] Audio prime: starting throwaway recording");
  const auto started = log.find("[Dictation] [DictationManager] Native dictation recording started");
  const auto cancelled = log.find("[Dictation] [DictationManager] Cancelling native dictation");
  const auto complete = log.find("[Dictation] Audio prime complete");
  // This one stops the test, because the search for a second prime starts at opening + 1, which
  // would wrap round to 0 if the line were missing.
  ASSERT_NE(opening, std::string::npos) << log;
  // The three comparisons also catch missing lines, since npos is the largest value: without
  // "started", opening < npos holds but npos < cancelled fails. Only a missing "complete" would
  // slip through, hence the separate check after them.
  EXPECT_LT(opening, started) << log;
  EXPECT_LT(started, cancelled) << log;
  EXPECT_LT(cancelled, complete) << log;
  EXPECT_NE(complete, std::string::npos) << log;
  EXPECT_EQ(log.find("[Dictation] Audio prime: starting", opening + 1), std::string::npos);
  EXPECT_EQ(log.find("dictation:result"), std::string::npos);
}

TEST(DictationBlackBox, CuesWithoutAnOutputAreSkippedWithAWarning) {
  // No TAVIO_SIM_AUDIO is given, so the simulated host has no output described. Initialising and
  // playing must still answer with success; the lack of an output shows only in the log.
  HeadlessDriver tavio({.env = {{"TAVIO_PLATFORM", "sim"}}});
  EXPECT_EQ(tavio.call("dictation_init_audio").value("ok", json(1)), nullptr);
  EXPECT_EQ(tavio.call("dictation_play_sound", {{"soundType", "stop"}}).value("ok", json(1)),
            nullptr);
  // Sound names are case-sensitive: "stop" was accepted just before, "Stop" is refused with the
  // list of valid names.
  EXPECT_EQ(tavio.call("dictation_play_sound", {{"soundType", "Stop"}}).value("err", json()),
            "Invalid sound type: Stop. Use 'start', 'stop', or 'error'");
  // The cue is skipped on its own thread: closing first could end the log before its warning.
  constexpr const char* kSkipped = "[Dictation] [DictationSounds] No audio output - skipping Stop";
  EXPECT_TRUE(::tavio::testing::eventually(
      [&] { return tavio.stderr_text().find(kSkipped) != std::string::npos; }))
      << tavio.stderr_text();
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  EXPECT_NE(exit.stderr_text.find("[Dictation] [DictationSounds] Audio system initialized"),
            std::string::npos);
  // The text stops at the colon, so the reason that follows is not pinned.
  EXPECT_NE(exit.stderr_text.find("[Dictation] [DictationSounds] Failed to create audio output: "),
            std::string::npos);
  EXPECT_NE(exit.stderr_text.find(kSkipped), std::string::npos) << exit.stderr_text;
}

TEST(DictationBlackBox, CuesPlayOnTheSimulatedDefaultOutput) {
  tavio::testing::TempDir dir;
  const auto description = dir.write_file(
      "audio.json", R"({"inputs": [], "outputs": [{"name": "Speakers", "default": true}]})");
  HeadlessDriver tavio({.env = {{"TAVIO_PLATFORM", "sim"},
                                {"TAVIO_SIM_AUDIO", description.string()},
                                {"TAVIO_LOG", "info,app::dictation=debug"}}});
  EXPECT_EQ(tavio.call("dictation_play_sound", {{"soundType", "start"}}).value("ok", json(1)),
            nullptr);
  // Sent straight after the first cue, without waiting for it to end, so that the second has a
  // sound to interrupt; the log check for "Interrupting current sound" depends on this.
  EXPECT_EQ(tavio.call("dictation_play_sound", {{"soundType", "error"}}).value("ok", json(1)),
            nullptr);
  // The cues are played on their own thread: wait for the last one before closing.
  EXPECT_TRUE(::tavio::testing::eventually([&] {
    return tavio.stderr_text().find("[Dictation] [DictationSounds] Playing Error") !=
           std::string::npos;
  }));
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  EXPECT_NE(exit.stderr_text.find("[Dictation] [DictationSounds] Audio output ready"),
            std::string::npos)
      << exit.stderr_text;
  // These checks ask only that each line is present, not in which order they come.
  EXPECT_NE(exit.stderr_text.find("[Dictation] [DictationSounds] Playing Start"),
            std::string::npos);
  EXPECT_NE(exit.stderr_text.find("[Dictation] [DictationSounds] Interrupting current sound"),
            std::string::npos);
  EXPECT_NE(exit.stderr_text.find("[Dictation] [DictationSounds] Playing Error"),
            std::string::npos);
}

}  // namespace

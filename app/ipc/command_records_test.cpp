#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/ipc/online_session_records.h"
#include "app/ipc/recording_params.h"
#include "app/ipc/user_context.h"
#include "app/ipc/window_records.h"
#include "testing/record_cases.h"

namespace tavio::app {
namespace {

using nlohmann::json;

using ::tavio::testing::record_cases::Case;
using ::tavio::testing::record_cases::check;
using ::tavio::testing::record_cases::opt_word;

std::string flag_word(bool v) { return v ? "true" : "false"; }

TEST(Records, RecordingActionParamsDefaultTheFlag) {
  const auto null_type = "error: invalid type: null, expected struct GetRecordingActionParams";
  check<GetRecordingActionParams>(
      {
          {json::object(), "false"},
          {json::array(), "false"},
          {json::parse(R"([true])"), "true"},
          {json::parse(R"({"use_v2_recorder": true, "other": 1})"), "true"},
          {json::parse(R"([true, 5])"), "error: invalid length 2, expected fewer elements in array"},
          {json::parse(R"({"use_v2_recorder": null})"), "error: invalid type: null, expected a boolean"},
          {json::parse(R"({"use_v2_recorder": "true"})"), R"(error: invalid type: string "true", expected a boolean)"},
          {json::parse(R"({"use_v2_recorder": 1})"), "error: invalid type: integer `1`, expected a boolean"},
          {json::parse(R"([0])"), "error: invalid type: integer `0`, expected a boolean"},
          {json(nullptr), null_type},
          {json("x"), R"(error: invalid type: string "x", expected struct GetRecordingActionParams)"},
          {json(1.5), "error: invalid type: floating point `1.5`, expected struct GetRecordingActionParams"},
      },
      [](const GetRecordingActionParams& r) { return flag_word(r.use_v2_recorder); });
  auto backup = tavio::json::read_record<GetRecordingBackupParams>(json(nullptr));
  ASSERT_FALSE(backup.has_value());
  EXPECT_EQ(backup.error(), "invalid type: null, expected struct GetRecordingBackupParams");
}

TEST(Records, CurrentRecordingParamsNeedTheSmallestFlag) {
  check<GetCurrentRecordingParams>(
      {
          {json::parse(R"({"should_use_smallest": true})"), "true false"},
          {json::parse(R"({"use_v2_recorder": true})"), "error: missing field `should_use_smallest`"},
          {json::parse(R"([false])"), "false false"},
          {json::parse(R"([true, true])"), "true true"},
          {json::array(), "error: invalid length 0, expected struct GetCurrentRecordingParams with 2 elements"},
          {json::parse(R"([true, true, true])"), "error: invalid length 3, expected fewer elements in array"},
          {json::parse(R"([null])"), "error: invalid type: null, expected a boolean"},
      },
      [](const GetCurrentRecordingParams& r) { return flag_word(r.should_use_smallest) + " " + flag_word(r.use_v2_recorder); });
}

TEST(Records, RecordingStartParamsWithNestedDevices) {
  check<GetRecordingStartParams>(
      {
          {json::parse(R"({"recording_devices": {"input_device_name": "Mic", "output_device_name": "__SYSTEM_DEFAULT__"},
                          "session_id": "s1"})"),
           "Mic|__SYSTEM_DEFAULT__|s1|false"},
          {json::parse(R"({"recording_devices": ["Mic", "Out", "extra"], "session_id": "s1"})"),
           "error: invalid length 3, expected fewer elements in array"},
          {json::parse(R"({"recording_devices": ["Mic", "Out"], "session_id": "s1", "use_v2_recorder": true, "x": {}})"),
           "Mic|Out|s1|true"},
          {json::parse(R"([["Mic", "Out"], "s1"])"), "Mic|Out|s1|false"},
          {json::parse(R"([["Mic", "Out"]])"),
           "error: invalid length 1, expected struct GetRecordingStartParams with 3 elements"},
          {json::parse(R"({"recording_devices": {"input_device_name": "Mic", "extra": 1}, "session_id": "s1"})"),
           "error: missing field `output_device_name`"},
          {json::parse(R"({"recording_devices": ["Mic"], "session_id": "s1"})"),
           "error: invalid length 1, expected struct RecordingDevices with 2 elements"},
          {json::parse(R"({"recording_devices": null, "session_id": "s1"})"),
           "error: invalid type: null, expected struct RecordingDevices"},
          {json::parse(R"({"recording_devices": ["Mic", "Out"], "sessionId": "s1"})"), "error: missing field `session_id`"},
          {json::parse(R"({"session_id": "s1"})"), "error: missing field `recording_devices`"},
      },
      [](const GetRecordingStartParams& r) {
        return r.recording_devices.input_device_name + "|" + r.recording_devices.output_device_name + "|" +
               r.session_id + "|" + flag_word(r.use_v2_recorder);
      });
}

TEST(Records, SingleTextRecords) {
  check<GetAudioFileParams>(
      {
          {json::parse(R"({"path": "/a/b.mp3"})"), "/a/b.mp3"},
          {json::parse(R"(["/a/b.mp3"])"), "/a/b.mp3"},
          {json::array(), "error: invalid length 0, expected struct GetAudioFileParams with 1 element"},
          {json::parse(R"({"path": null})"), "error: invalid type: null, expected a string"},
          {json::parse(R"({"path": ["x"]})"), "error: invalid type: array, expected a string"},
          {json::parse(R"({"Path": "x"})"), "error: missing field `path`"},
      },
      [](const GetAudioFileParams& r) { return r.path; });
  check<GetAudioFilesInSessionParams>(
      {
          {json::parse(R"({"session_id": "abc"})"), "abc"},
          {json::array(), "error: invalid length 0, expected struct GetAudioFilesInSessionParams with 1 element"},
          {json::parse(R"({"session_id": {}})"), "error: invalid type: object, expected a string"},
      },
      [](const GetAudioFilesInSessionParams& r) { return r.session_id; });
  check<RefreshTokenParams>(
      {
          {json::parse(R"({"token": "t2", "userId": "u"})"), "t2"},
          {json::parse(R"(["t2"])"), "t2"},
          {json::parse(R"(["t2", "u"])"), "error: invalid length 2, expected fewer elements in array"},
          {json::array(), "error: invalid length 0, expected struct RefreshTokenParams with 1 element"},
      },
      [](const RefreshTokenParams& r) { return r.token; });
}

TEST(Records, StartSessionParamsUserIdMayBeAbsentOrNullButMustBeText) {
  check<StartSessionParams>(
      {
          {json::parse(R"({"sessionId": "s", "recordingId": "r", "baseUrl": "https://x", "token": "t"})"),
           "s r https://x t none"},
          {json::parse(R"({"sessionId": "s", "recordingId": "r", "baseUrl": "b", "token": "t", "userId": null})"),
           "s r b t none"},
          {json::parse(R"({"sessionId": "s", "recordingId": "r", "baseUrl": "b", "token": "t", "userId": "u"})"),
           "s r b t \"u\""},
          {json::parse(R"({"sessionId": "s", "recordingId": "r", "baseUrl": "b", "token": "t", "userId": 7})"),
           "error: invalid type: integer `7`, expected a string"},
          {json::parse(R"(["s", "r", "b", "t", null])"), "s r b t none"},
          {json::parse(R"(["s", "r", "b", "t"])"),
           "error: invalid length 4, expected struct StartSessionParams with 5 elements"},
          {json::parse(R"({"sessionId": "s", "recordingId": "r", "token": "t"})"), "error: missing field `baseUrl`"},
      },
      [](const StartSessionParams& r) {
        return r.session_id + " " + r.recording_id + " " + r.base_url + " " + r.token + " " + opt_word(r.user_id);
      });
}

TEST(Records, SystemMenuLabelsAreAllRequired) {
  auto all = json::parse(R"({"restore":"R","move":"M","size":"S","minimize":"N","maximize":"X","close":"C"})");
  auto five = all;
  five.erase("close");
  check<SystemMenuLabels>(
      {
          {all, "R M S N X C"},
          {json::parse(R"(["R","M","S","N","X","C"])"), "R M S N X C"},
          {five, "error: missing field `close`"},
          {json::parse(R"(["R","M","S","N","X"])"),
           "error: invalid length 5, expected struct SystemMenuLabels with 6 elements"},
      },
      [](const SystemMenuLabels& r) {
        return r.restore + " " + r.move + " " + r.size + " " + r.minimize + " " + r.maximize + " " + r.close;
      });
}

TEST(Records, WidgetHitRectTakesNumbersInEitherForm) {
  check<WidgetHitRectPayload>(
      {
          {json::parse(R"({"x": 1, "y": 2.5, "width": 30, "height": 40})"), "1 2.5 30 40"},
          {json::parse(R"([1, 2, 3, 4])"), "1 2 3 4"},
          {json::parse(R"([1, 2, 3])"), "error: invalid length 3, expected struct WidgetHitRectPayload with 4 elements"},
          {json::parse(R"({"x": "1", "y": 2, "width": 3, "height": 4})"),
           R"(error: invalid type: string "1", expected a number)"},
      },
      [](const WidgetHitRectPayload& r) {
        return fmt::format("{} {} {} {}", r.x, r.y, r.width, r.height);
      });
}

TEST(Records, UserContextOptionalMembersAndStrictMemberTypes) {
  auto full = json::parse(R"({"date_format": "DD.MM.YYYY", "spelling_preference": "de-DE",
      "word_library": {"Hb": "Hämoglobin"}, "output_language_code": "de", "input_languages": ["de", "en"],
      "clinician_title": "Dr.", "clinician_firstname": "Ada", "clinician_surname": "Muster"})");
  auto bare = full;
  bare.erase("word_library");
  bare.erase("input_languages");
  auto bad_library = full;
  bad_library["word_library"]["n"] = 5;
  auto bad_languages = full;
  bad_languages["input_languages"] = json::parse(R"(["de", null])");
  auto list_as_library = full;
  list_as_library["word_library"] = json::array();
  auto show = [](const UserContext& r) {
    std::string library = r.word_library ? std::to_string(r.word_library->size()) + " words" : "no library";
    std::string languages = r.input_languages ? std::to_string(r.input_languages->size()) + " languages" : "no languages";
    return r.date_format + " " + library + " " + languages + " " + r.clinician_surname;
  };
  check<UserContext>(
      {
          {full, "DD.MM.YYYY 1 words 2 languages Muster"},
          {bare, "DD.MM.YYYY no library no languages Muster"},
          {bad_library, "error: invalid type: integer `5`, expected a string"},
          {bad_languages, "error: invalid type: null, expected a string"},
          {list_as_library, "error: invalid type: array, expected an object of strings"},
          {json::parse(R"(["d", "s", null, "o", null, "t", "f", "l"])"), "d no library no languages l"},
          {json::parse(R"(["d", "s", null, "o", null, "t", "f"])"),
           "error: invalid length 7, expected struct UserContext with 8 elements"},
      },
      show);
}

TEST(Records, UserContextIsWrittenWithEveryKeyInOrder) {
  UserContext context{"YYYY-MM-DD", "en-GB", std::nullopt, "en", std::vector<std::string>{"en"}, "Dr", "A", "B"};
  EXPECT_EQ(to_json(context).dump(),
            R"({"date_format":"YYYY-MM-DD","spelling_preference":"en-GB","word_library":null,)"
            R"("output_language_code":"en","input_languages":["en"],"clinician_title":"Dr",)"
            R"("clinician_firstname":"A","clinician_surname":"B"})");
  context.word_library = std::unordered_map<std::string, std::string>{{"a", "1"}, {"b", "2"}};
  auto written = to_json(context);
  EXPECT_EQ(written["word_library"].size(), 2u);
  EXPECT_EQ(written["word_library"]["b"], "2");
  auto back = tavio::json::read_record<UserContext>(json(written));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, context);
}

TEST(Records, TextWithARepeatedKeyIsRefusedNotReadAsItsLastValue) {
  struct TextCase {
    const char* text;
    bool ok;
  };
  for (const auto& c : std::vector<TextCase>{
           {R"({"path": "/a", "path": "/b"})", false},
           {R"({"recording_devices": {"input_device_name": "a", "input_device_name": "b", "output_device_name": "c"},
               "session_id": "s"})", false},
           {R"({"path": "/a"})", true},
       }) {
    bool read = std::string_view(c.text).find("recording_devices") != std::string_view::npos
                    ? tavio::json::read_record_text<GetRecordingStartParams>(c.text).has_value()
                    : tavio::json::read_record_text<GetAudioFileParams>(c.text).has_value();
    EXPECT_EQ(read, c.ok) << c.text;
  }
  auto twice =
      tavio::json::read_record_text<GetAudioFileParams>(R"({"path": "/a", "path": "/b"})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_NE(twice.error().find("duplicate"), std::string::npos) << twice.error();
}

}  // namespace
}  // namespace tavio::app

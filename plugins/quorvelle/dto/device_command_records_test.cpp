#include "plugins/quorvelle/dto/device_command_records.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/record_cases.h"

namespace tavio::quorvelle {
namespace {

using nlohmann::json;

using ::tavio::testing::record_cases::Case;
using ::tavio::testing::record_cases::check;
using ::tavio::testing::record_cases::opt_word;

TEST(DeviceCommandRecords, ReadFromTheirObjectAndArrayForms) {
  check<ConnectIpcArgs>(
      {
          {json::object(), "none none"},
          {json::parse(R"({"bindingCode": null, "deviceName": "Q1"})"), "none \"Q1\""},
          {json::parse(R"(["1234"])"), "\"1234\" none"},
          {json::array(), "none none"},
          {json::parse(R"([null, "Q1"])"), "none \"Q1\""},
          {json::parse(R"(["1", "2", "3"])"), "error: invalid length 3, expected fewer elements in array"},
          {json(nullptr), "error: invalid type: null, expected struct ConnectIpcArgs"},
      },
      [](const ConnectIpcArgs& r) { return opt_word(r.binding_code) + " " + opt_word(r.device_name); });
  check<StartRecordingArgs>(
      {
          {json::object(), "none"},
          {json::parse(R"([null])"), "none"},
          {json::parse(R"(["s"])"), "\"s\""},
          {json::array(), "error: invalid length 0, expected struct StartRecordingArgs with 1 element"},
      },
      [](const StartRecordingArgs& r) { return opt_word(r.session_id); });
  check<DeleteRecordingsArgs>(
      {
          {json::parse(R"({"files": []})"), ""},
          {json::parse(R"({"files": [{"dir": "RECORD", "name": "a.opus"}, ["RECORD", "b.opus"]]})"),
           "RECORD/a.opus RECORD/b.opus "},
          {json::parse(R"({"files": [{"name": "a.opus"}]})"), "error: missing field `dir`"},
          {json::parse(R"({"files": {}})"), "error: invalid type: object, expected an array"},
          {json::parse(R"({"files": ["x"]})"), R"(error: invalid type: string "x", expected struct PendingRecordingDto)"},
          {json::array(), "error: invalid length 0, expected struct DeleteRecordingsArgs with 1 element"},
      },
      [](const DeleteRecordingsArgs& r) {
        std::string out;
        for (const auto& f : r.files) out += f.dir + "/" + f.name + " ";
        return out;
      });
}

}  // namespace
}  // namespace tavio::quorvelle

// The EMIS plugin through the real IPC path: the refused connection, argument reading, the
// not-connected answers, and the whole frame with an injected client whose worker thread
// answers, drops, stalls or ends.

#include "plugins/integrations/emis/emis_plugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

#include "plugins/integrations/common/test_support/plugin_harness.h"
#include "plugins/integrations/emis/commands/commands.h"
#include "testing/log_capture.h"
#include "testing/time_bounds.h"

namespace tavio::emis {
namespace {

using integrations::test::Answer;
using integrations::test::PluginHarness;
using nlohmann::json;

constexpr const char* kNotConnected =
    R"({"message":"Not connected to EMIS. Call 'connect' first.","error_code":"INTEGRATION_EMIS_NOT_CONNECTED"})";
constexpr const char* kPassword = "s3cret-Pass";

json config_object() {
  return {{"serverIp", "10.0.0.1"},
          {"organisationId", "org"},
          {"supplierGuid", "guid"},
          {"username", "dr"},
          {"password", kPassword}};
}

// What a worker does with the requests it takes.
enum class Behaviour { answer, drop, stall, end, ignore_shutdown };

// A client whose worker thread follows `behaviour` and keeps what it received.
class FakeEmis {
 public:
  std::atomic<Behaviour> behaviour{Behaviour::answer};
  std::atomic<int> shutdowns{0};
  // An ignored shutdown holds the worker until this is set, or until well past any bound. Shared:
  // the worker may outlive this fake once the exit has given up on it.
  std::shared_ptr<std::atomic<bool>> shutdown_released = std::make_shared<std::atomic<bool>>(false);

  EmisClientFactory factory() {
    return [this](EmisConfig config) -> std::expected<EmisClient, EmisError> {
      configs_.push_back(config);
      auto channel = runtime::mpsc::channel<EmisRequest>(4);
      auto receiver = std::make_shared<RequestReceiver>(std::move(channel.second));
      return EmisClient{{"S-1", "L-2", "C-3", "EMIS Web", "9.1"},
                        std::move(channel.first),
                        EmisWorker::start([this, receiver] { work(*receiver); })};
    };
  }

  std::vector<EmisRequest> received() {
    std::lock_guard lock(mutex_);
    std::vector<EmisRequest> out;
    for (auto& r : received_) out.push_back(std::move(r));
    received_.clear();
    return out;
  }

  std::vector<EmisConfig> configs_;

 private:
  void work(RequestReceiver& receiver) {
    RequestReceiver requests = std::move(receiver);
    std::vector<EmisRequest> stalled;
    while (true) {
      auto next = requests.recv_blocking(std::chrono::seconds(30));
      if (!next) return;
      if (std::holds_alternative<request::Shutdown>(*next)) {
        ++shutdowns;
        if (behaviour == Behaviour::ignore_shutdown) {
          const auto released = shutdown_released;
          const auto until = std::chrono::steady_clock::now() +
                             testing::hang_bound(std::chrono::milliseconds(500)) +
                             std::chrono::seconds(2);
          while (!*released && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }
        return;
      }
      switch (behaviour.load()) {
        case Behaviour::end: {
          // Takes no more requests, then drops the one in hand unanswered.
          RequestReceiver gone = std::move(requests);
          return;
        }
        case Behaviour::drop:
          continue;  // the reply sender goes with the request
        case Behaviour::stall:
          stalled.push_back(std::move(*next));
          continue;
        default:
          break;
      }
      answer(*next);
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(*next));
    }
  }

  static void answer(EmisRequest& request) {
    std::visit(
        [](auto& r) {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, request::GetCurrentPatientId>) {
            (void)r.reply.send(std::int64_t{9'007'199'254'740'993});
          } else if constexpr (std::is_same_v<R, request::GetMedicalRecord>) {
            (void)r.reply.send(
                EmisResponse{"<record id=\"" + std::to_string(r.patient_id) + "\"/>", 0});
          } else if constexpr (std::is_same_v<R, request::GetConsultation>) {
            (void)r.reply.send(std::unexpected(EmisError::session_expired()));
          } else if constexpr (!std::is_same_v<R, request::Shutdown>) {
            (void)r.reply.send(EmisResponse{"", -1});
          }
        },
        request);
  }

  std::mutex mutex_;
  std::vector<EmisRequest> received_;
};

class EmisPluginTest : public ::testing::Test {
 protected:
  void start(EmisCommandContext context = {}) {
    harness_ = std::make_unique<PluginHarness>(emis_plugin_builder(std::move(context)),
                                               std::vector<std::string>{"Connect", "connects", ""});
  }
  void start_with_fake(std::chrono::milliseconds reply_limit = std::chrono::seconds(20)) {
    EmisCommandContext context;
    context.connect = fake_.factory();
    context.reply_limit = reply_limit;
    context.join_limit = std::chrono::milliseconds(500);
    start(std::move(context));
  }
  void TearDown() override {
    harness_.reset();
    EXPECT_EQ(logs_.first_mention(kPassword), std::nullopt);
  }

  Answer call(const std::string& command, json args = json::object()) {
    return harness_->call(command, std::move(args));
  }
  std::vector<std::string> lines() const { return logs_.messages_for("emis::ipc"); }

  tavio::testing::LogCapture logs_{"trace"};
  FakeEmis fake_;
  std::unique_ptr<PluginHarness> harness_;
};

// A valid argument object for every data command.
std::vector<std::pair<std::string, json>> data_commands() {
  return {
      {"get_current_patient_id", {{"sessionId", ""}}},
      {"get_current_user", {{"sessionId", "s"}}},
      {"get_patient_searches",
       {{"sessionId", "s"}, {"supplierGuid", ""}, {"site", ""}, {"reportType", ""}}},
      {"get_booked_patients", {{"sessionId", "s"}, {"bookedWithin", 0}, {"bookedBefore", -7}}},
      {"get_matched_patient", {{"sessionId", "s"}, {"search", ""}}},
      {"get_medical_record", {{"sessionId", "abc"}, {"patientId", 42}}},
      {"file_record",
       {{"sessionId", "s"},
        {"password", kPassword},
        {"patientId", 1234},
        {"medicalRecordXml", ""},
        {"attachmentPath", ""}}},
      {"get_attachments", {{"sessionId", "s"}, {"patientId", 1}}},
      {"get_base64_attachment_data", {{"sessionId", "s"}, {"patientId", 1}, {"ddsGuid", ""}}},
      {"get_consultation", {{"sessionId", "s"}, {"patientId", 1}, {"guid", ""}}},
      {"update_consultation_visibility",
       {{"sessionId", "s"}, {"patientId", 1}, {"guid", "g"}, {"pfsVisible", -1}}},
      {"get_appointment_sessions",
       {{"sessionId", "s"}, {"siteId", -1}, {"startDate", "b"}, {"endDate", "a"}}},
      {"get_slots_for_session", {{"sessionId", ""}, {"appointmentSessionId", 7}}},
      {"book_appointment",
       {{"sessionId", "s"},
        {"slotId", 3},
        {"patientId", -9},
        {"reason", ""},
        {"bookedBy", "b"},
        {"note", "n"}}},
      {"cancel_appointment", {{"sessionId", "s"}, {"slotId", 42}, {"patientId", 1}}},
      {"get_patient_appointments",
       {{"sessionId", "s"}, {"patientId", 1}, {"startDate", ""}, {"endDate", ""}}},
  };
}

TEST_F(EmisPluginTest, EveryConnectionIsRefusedAsNotSupportedInBothForms) {
  start();
  EXPECT_EQ(logs_.messages_for("emis::plugin"),
            std::vector<std::string>{"EMIS plugin initialized"});
  json as_array = json::array({"10.0.0.2", "org", "guid", "dr", kPassword});
  for (const auto& config : {config_object(), as_array}) {
    logs_.clear();
    auto refused = call("connect", {{"config", config}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text(),
              R"({"message":"Platform not supported: EMIS integration requires Windows",)"
              R"("error_code":"INTEGRATION_EMIS_PLATFORM_ERROR"})");
    std::string server = config.is_array() ? config[0] : config["serverIp"];
    EXPECT_EQ(lines(), std::vector<std::string>{"connect called for server: " + server});
  }
  logs_.clear();
  EXPECT_EQ(call("get_session").text(), kNotConnected);
  EXPECT_TRUE(logs_.messages().empty());
  // Nothing to close: both resolve with null.
  EXPECT_EQ(call("disconnect").text(), "null");
  EXPECT_EQ(call("disconnect").text(), "null");
  EXPECT_EQ(lines(), (std::vector<std::string>{"disconnect called", "disconnect called"}));
}

TEST_F(EmisPluginTest, TheConfigurationIsReadStrictly) {
  start_with_fake();
  auto with = [](const char* key, json value) {
    auto c = config_object();
    c[key] = std::move(value);
    return c;
  };
  auto without_password = config_object();
  without_password.erase("password");
  struct Case {
    const char* name;
    json config;
    std::string error;  // empty: accepted
  } cases[] = {
      {"no password", without_password, "missing field `password`"},
      {"appType as text", with("appType", "2"), "invalid type: string \"2\", expected i32"},
      {"appType with a fraction", with("appType", 2.5),
       "invalid type: floating point `2.5`, expected i32"},
      {"appType too large", with("appType", 2147483648LL),
       "invalid value: integer `2147483648`, expected i32"},
      {"uci null", with("uci", nullptr), "invalid type: null, expected a string"},
      {"nine elements", json::array({"a", "b", "c", "d", "e", 1, "u", "v", "x"}),
       "invalid length 9, expected fewer elements in array"},
      {"four elements", json::array({"a", "b", "c", "d"}),
       "invalid length 4, expected struct EmisConfig with 8 elements"},
      {"defaults left out", config_object(), ""},
      {"all eight", json::array({"a", "b", "c", "d", "e", 3, "u", "v"}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    auto answer = call("connect", {{"config", c.config}});
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << answer.text();
    } else {
      EXPECT_EQ(answer.value, "invalid args `config` for command `connect`: " + c.error);
      EXPECT_TRUE(lines().empty());
    }
  }
  ASSERT_EQ(fake_.configs_.size(), 2u);
  EXPECT_EQ(fake_.configs_[0].app_type, 2);
  EXPECT_EQ(fake_.configs_[0].uci, "");
  EXPECT_EQ(fake_.configs_[1].app_type, 3);
  EXPECT_EQ(fake_.configs_[1].volume_group, "v");
}

TEST_F(EmisPluginTest, WithoutAClientEveryDataCommandAnswersNotConnected) {
  start();
  for (const auto& [command, args] : data_commands()) {
    SCOPED_TRACE(command);
    logs_.clear();
    auto answer = call(command, args);
    EXPECT_EQ(answer.text(), kNotConnected);
    auto written = logs_.records();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1].message, "Command called but not connected to EMIS");
    EXPECT_EQ(written[1].level, log::Level::error);
  }
  logs_.clear();
  call("file_record", data_commands()[6].second);
  EXPECT_EQ(logs_.records().at(0).message, "file_record called for patient: 1234");
  EXPECT_EQ(logs_.records().at(0).level, log::Level::info);
  logs_.clear();
  call("get_slots_for_session", data_commands()[12].second);
  EXPECT_EQ(logs_.records().at(0).message, "get_slots_for_session called");
  EXPECT_EQ(logs_.records().at(0).level, log::Level::debug);
  logs_.clear();
  call("cancel_appointment", data_commands()[14].second);
  EXPECT_EQ(logs_.records().at(0).message, "cancel_appointment called for slot: 42");
  // Names outside the table, by case, by a letter more or empty, are not the plugin's.
  for (const char* name : {"Connect", "connects", ""}) {
    logs_.clear();
    EXPECT_FALSE(call(name, {{"config", config_object()}}).ok);
    EXPECT_TRUE(logs_.messages().empty());
  }
}

TEST_F(EmisPluginTest, ArgumentsAreCheckedInOrderBeforeAnythingIsLogged) {
  start();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* command;
    json args;
    std::string error;  // empty: accepted (and then not connected)
  } cases[] = {
      {"get_medical_record", {{"sessionId", "s"}, {"patientId", 0}}, ""},
      {"get_medical_record", {{"sessionId", "s"}, {"patientId", kMax}}, ""},
      {"get_medical_record",
       {{"sessionId", "s"}, {"patientId", 42.0}},
       "`patientId` for command `get_medical_record`: invalid type: floating point `42.0`, "
       "expected i64"},
      {"get_medical_record",
       {{"sessionId", "s"}, {"patientId", "42"}},
       "`patientId` for command `get_medical_record`: invalid type: string \"42\", expected i64"},
      {"get_medical_record",
       {{"sessionId", "s"}, {"patientId", nullptr}},
       "`patientId` for command `get_medical_record`: invalid type: null, expected i64"},
      {"get_medical_record",
       {{"sessionId", "s"}, {"patientId", static_cast<std::uint64_t>(kMax) + 1}},
       "`patientId` for command `get_medical_record`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"get_matched_patient", json::object(),
       "`sessionId` for command `get_matched_patient`: command get_matched_patient missing "
       "required key sessionId"},
      {"get_matched_patient",
       {{"sessionId", "s"}},
       "`search` for command `get_matched_patient`: command get_matched_patient missing "
       "required key search"},
      {"update_consultation_visibility",
       {{"sessionId", "s"}, {"patientId", 1}, {"guid", ""}, {"pfsVisible", true}},
       "`pfsVisible` for command `update_consultation_visibility`: invalid type: boolean `true`, "
       "expected i32"},
      {"update_consultation_visibility",
       {{"sessionId", "s"}, {"patientId", 1}, {"guid", ""}, {"pfsVisible", 2147483648LL}},
       "`pfsVisible` for command `update_consultation_visibility`: invalid value: integer "
       "`2147483648`, expected i32"},
      {"get_appointment_sessions",
       {{"sessionId", "s"}, {"siteId", 2147483648LL}, {"startDate", ""}, {"endDate", ""}},
       "`siteId` for command `get_appointment_sessions`: invalid value: integer `2147483648`, "
       "expected i32"},
      {"book_appointment",
       {{"sessionId", "s"},
        {"slotId", 1},
        {"patientId", 1},
        {"reason", ""},
        {"bookedBy", ""},
        {"note", nullptr}},
       "`note` for command `book_appointment`: invalid type: null, expected a string"},
      {"get_patient_appointments",
       {{"sessionId", "s"}, {"patientId", "1"}},
       "`patientId` for command `get_patient_appointments`: invalid type: string \"1\", "
       "expected i64"},
      {"file_record",
       {{"sessionId", "s"}, {"patientId", 1}, {"medicalRecordXml", ""}, {"attachmentPath", ""}},
       "`password` for command `file_record`: command file_record missing required key password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    logs_.clear();
    auto answer = call(c.command, c.args);
    if (c.error.empty()) {
      EXPECT_EQ(answer.text(), kNotConnected);
    } else {
      EXPECT_EQ(answer.value, "invalid args " + c.error);
      EXPECT_TRUE(logs_.messages().empty());
    }
  }
}

TEST_F(EmisPluginTest, AConnectedClientsWorkerAnswersEachRequestOnItsOwnChannel) {
  start_with_fake();
  auto connected = call("connect", {{"config", config_object()}});
  ASSERT_TRUE(connected.ok) << connected.text();
  const std::string session =
      R"({"sessionId":"S-1","loginId":"L-2","customerNumber":"C-3","productName":"EMIS Web",)"
      R"("version":"9.1"})";
  EXPECT_EQ(connected.text(), session);
  EXPECT_EQ(call("get_session").text(), session);
  EXPECT_EQ(call("get_current_patient_id", {{"sessionId", "other"}}).text(),
            R"({"patientId":9007199254740993})");

  // Every data command reaches the worker with its values unchanged; its answer comes back
  // unread, an empty document and outcome -1 included, or its error unchanged.
  for (const auto& [command, args] : data_commands()) {
    if (command == "get_current_patient_id") continue;
    SCOPED_TRACE(command);
    auto answer = call(command, args);
    if (command == "get_medical_record") {
      EXPECT_EQ(answer.text(), R"({"xml":"<record id=\"42\"/>","outcome":0})");
    } else if (command == "get_consultation") {
      EXPECT_EQ(
          answer.text(),
          R"({"message":"EMIS session expired","error_code":"INTEGRATION_EMIS_SESSION_EXPIRED"})");
    } else {
      EXPECT_EQ(answer.text(), R"({"xml":"","outcome":-1})");
    }
  }
  auto received = fake_.received();
  ASSERT_EQ(received.size(), 16u);
  auto& booked = std::get<request::GetBookedPatients>(received[3]);
  EXPECT_EQ(booked.booked_within, 0);
  EXPECT_EQ(booked.booked_before, -7);
  auto& filed = std::get<request::FileRecord>(received[6]);
  EXPECT_EQ(filed.password, kPassword);
  EXPECT_EQ(filed.patient_id, 1234);
  EXPECT_EQ(std::get<request::UpdateConsultationVisibility>(received[10]).pfs_visible, -1);
  EXPECT_EQ(std::get<request::GetAppointmentSessions>(received[11]).start_date, "b");
  EXPECT_EQ(std::get<request::BookAppointment>(received[13]).patient_id, -9);

  // Concurrent commands each get their own answer.
  std::vector<std::future<shell::IpcReply>> replies;
  for (int i = 0; i < 12; ++i) {
    replies.push_back(
        harness_->start("get_medical_record", {{"sessionId", "s"}, {"patientId", i}}));
  }
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(PluginHarness::wait(std::move(replies[i])).text(),
              R"({"xml":"<record id=\")" + std::to_string(i) + R"(\"/>","outcome":0})");
  }

  logs_.clear();
  EXPECT_EQ(call("disconnect").text(), "null");
  EXPECT_EQ(lines(), (std::vector<std::string>{"disconnect called", "EMIS session closed"}));
  EXPECT_EQ(logs_.messages_for("emis::com"), std::vector<std::string>{"Joining COM thread..."});
  EXPECT_GE(fake_.shutdowns.load(), 1);
  EXPECT_EQ(call("get_session").text(), kNotConnected);
}

TEST_F(EmisPluginTest, AWorkerThatDropsStallsOrEndsFailsTheCommandNotTheApplication) {
  start_with_fake(std::chrono::milliseconds(300));
  ASSERT_TRUE(call("connect", {{"config", config_object()}}).ok);
  json args = {{"sessionId", "s"}, {"patientId", 1}};

  fake_.behaviour = Behaviour::drop;
  EXPECT_EQ(
      call("get_medical_record", args).text(),
      R"({"message":"COM error: COM thread response channel closed","error_code":"INTEGRATION_EMIS_COM_ERROR"})");
  fake_.behaviour = Behaviour::stall;
  EXPECT_EQ(call("get_medical_record", args).value["message"],
            "COM error: COM thread did not answer in time");
  fake_.behaviour = Behaviour::end;
  EXPECT_EQ(call("get_medical_record", args).value["message"],
            "COM error: COM thread response channel closed");
  EXPECT_EQ(call("get_medical_record", args).value["message"],
            "COM error: COM thread channel closed");
  // The client stays until it is released.
  EXPECT_TRUE(call("get_session").ok);
}

TEST_F(EmisPluginTest, ExitReleasesTheClientWithABoundedJoin) {
  start_with_fake();
  ASSERT_TRUE(call("connect", {{"config", config_object()}}).ok);
  fake_.behaviour = Behaviour::ignore_shutdown;
  logs_.clear();
  auto began = std::chrono::steady_clock::now();
  harness_->exit();
  const auto took = std::chrono::steady_clock::now() - began;
  *fake_.shutdown_released = true;
  EXPECT_LT(took, testing::hang_bound(std::chrono::milliseconds(500)));
  EXPECT_EQ(logs_.messages_for("emis::plugin"),
            std::vector<std::string>{"App exiting, cleaning up EMIS session"});
  EXPECT_EQ(logs_.messages_for("emis::com").at(0), "Joining COM thread...");
  EXPECT_EQ(fake_.shutdowns.load(), 1);
}

TEST(EmisError, DisplayTextsAndCodes) {
  struct Case {
    EmisError error;
    std::string message;
    std::string code;
  } cases[] = {
      {EmisError::api(-5, "bad"), "EMIS API error (outcome -5): bad", "INTEGRATION_EMIS_API_ERROR"},
      {EmisError::com("COM thread channel closed"), "COM error: COM thread channel closed",
       "INTEGRATION_EMIS_COM_ERROR"},
      {EmisError::ffi("COM thread channel closed"), "FFI error: COM thread channel closed",
       "INTEGRATION_EMIS_COM_ERROR"},
      {EmisError::config("x"), "Invalid configuration: x", "INTEGRATION_EMIS_CONFIG_ERROR"},
      {EmisError::session_expired(), "EMIS session expired", "INTEGRATION_EMIS_SESSION_EXPIRED"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.error_code(), c.code);
  }
}

}  // namespace
}  // namespace tavio::emis

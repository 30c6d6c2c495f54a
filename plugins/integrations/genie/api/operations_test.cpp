// The facade operations against the fake Genie server over HTTP on 127.0.0.1: requests byte
// for byte, the reading of their replies, result codes, renewal and the logs.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "plugins/integrations/genie/api/address_book.h"
#include "plugins/integrations/genie/api/appointment.h"
#include "plugins/integrations/genie/api/connection.h"
#include "plugins/integrations/genie/api/document.h"
#include "plugins/integrations/genie/api/patient.h"
#include "runtime/runtime.h"
#include "testing/genie/fake_genie_server.h"
#include "testing/log_capture.h"

namespace tavio::genie {
namespace {

using boost::asio::awaitable;
using nlohmann::ordered_json;
using tavio::testing::FakeGenieServer;
using JsonResult = std::expected<ordered_json, GenieError>;
using Params = std::vector<std::pair<std::string, std::string>>;

// Patient names the tests search for and receive; they must never reach a log line.
constexpr std::string_view kSearchedSurname = "Zyxwell & <Sons>";
constexpr std::string_view kPatientSurname = "Quixadatter";

template <typename T>
JsonResult as_ui(std::expected<std::vector<T>, GenieError> result) {
  if (!result) return std::unexpected(result.error());
  ordered_json out = ordered_json::array();
  for (auto& item : *result) {
    if constexpr (std::is_same_v<T, Patient>) {
      out.push_back(to_json(PatientDto::from_patient(std::move(item))));
    } else if constexpr (std::is_same_v<T, PatientAppointment>) {
      out.push_back(to_json(PatientAppointmentDto::from_appointment(std::move(item))));
    } else if constexpr (std::is_same_v<T, std::string>) {
      out.push_back(item);
    } else {
      out.push_back(to_json(item));
    }
  }
  return out;
}

// One read-only facade operation, as its command calls it.
struct Operation {
  const char* name;        // the wire name
  const char* target;      // its log target
  const char* short_name;  // of its ERROR line
  const char* opening;     // its opening DEBUG line
  bool blob;               // output as base64 rather than text
  const char* document;    // a readable output document with two records
  ordered_json two_records;
  std::function<awaitable<JsonResult>(GenieClient)> call;
  std::function<Params(const std::string& id)> params;
};

const FakeGenieServer::Options kServer;

std::vector<Operation> operations() {
  const std::string sender = kServer.sender;
  const std::string password = kServer.password;
  std::vector<Operation> out;
  out.push_back(
      {"WS_PR_GetTypes", "genie::appointment", "GetAppointmentTypes",
       "Getting appointment types...", true,
       "<types><type>New</type><num_cells>2</num_cells><type>Review</type>"
       "<num_cells>1</num_cells></types>",
       ordered_json::parse(R"([{"name":"New","numSlots":2},{"name":"Review","numSlots":1}])"),
       [](GenieClient client) -> awaitable<JsonResult> {
         AppointmentApi api(client);
         co_return as_ui(co_await api.get_appointment_types());
       },
       [](const std::string& id) {
         return Params{{"s44D_vConnectionID", id}};
       }});
  out.push_back(
      {"WS_PR_FindAppts", "genie::appointment", "FindAppointmentSlots",
       "Finding appointment slots: type='', practitioner=-4, dates=20240501 to 20240430", true,
       "<slots><appt><id>1</id><dateTime>2024-05-01 09:00</dateTime><duration>15</duration>"
       "</appt><appt><id>2</id><dateTime>2024-05-01 09:15</dateTime><duration>30</duration>"
       "</appt></slots>",
       ordered_json::parse(R"([{"id":1,"dateTime":"2024-05-01 09:00","duration":15},
                               {"id":2,"dateTime":"2024-05-01 09:15","duration":30}])"),
       [](GenieClient client) -> awaitable<JsonResult> {
         AppointmentApi api(client);
         co_return as_ui(co_await api.find_appointment_slots("20240501", "20240430", "", -4));
       },
       [=](const std::string& id) {
         return Params{{"s44D_vT_Sender", sender},      {"s44D_vT_Password", password},
                       {"s44D_vConnectionID", id},      {"s44D_vT_StartDate", "20240501"},
                       {"s44D_vT_EndDate", "20240430"}, {"s44D_vT_Type", ""},
                       {"s44D_vL_Provider", "-4"}};
       }});
  out.push_back(
      {"WS_PR_SearchPatients", "genie::patient", "SearchPatients", "Searching patients", false,
       "<patients><patient><ptid>1</ptid><surname>Quixadatter</surname><firstname>A</firstname>"
       "<dob>2000-01-01</dob></patient><patient><ptid>2</ptid><surname>B</surname>"
       "<firstname>C</firstname><dob>1990-12-31</dob><providerid>3</providerid></patient>"
       "</patients>",
       ordered_json::parse(
           R"([{"patientId":1,"lastName":"Quixadatter","firstName":"A","middleName":null,
                "prefix":null,"dateOfBirth":"2000-01-01","practitionerId":null,"usualGp":null,
                "referrers":[]},
               {"patientId":2,"lastName":"B","firstName":"C","middleName":null,"prefix":null,
                "dateOfBirth":"1990-12-31","practitionerId":3,"usualGp":null,"referrers":[]}])"),
       [](GenieClient client) -> awaitable<JsonResult> {
         PatientApi api(client);
         co_return as_ui(co_await api.search_patients(std::string(kSearchedSurname), ""));
       },
       [=](const std::string& id) {
         return Params{{"s44D_vT_Sender", sender},
                       {"s44D_vT_Password", password},
                       {"s44D_vConnectionID", id},
                       {"s44D_vT_Surname", std::string(kSearchedSurname)},
                       {"s44D_vT_First", ""}};
       }});
  out.push_back({"WS_PR_FindPatientsForDay", "genie::patient", "FindPatientsForDay",
                 "Finding patients for day: 20240501", false,
                 "<appts><appt><id>5</id><dateTime>d1</dateTime><ptid>1</ptid><surname>Quixadatter"
                 "</surname><firstname>A</firstname><dob>x</dob></appt><appt><id>6</id><dateTime>d2"
                 "</dateTime><ptid>2</ptid><surname>B</surname><firstname>C</firstname><dob>y</dob>"
                 "<medicareref>1</medicareref></appt></appts>",
                 ordered_json::parse(
                     R"([{"appointmentId":5,"dateTime":"d1","patientId":1,"lastName":"Quixadatter",
                "firstName":"A","middleName":null,"prefix":null,"dateOfBirth":"x",
                "medicareNumber":null,"medicareReference":null,"lastUpdated":null,
                "lastSeen":null,"practitionerId":null,"usualGp":null,"referrers":[]},
               {"appointmentId":6,"dateTime":"d2","patientId":2,"lastName":"B","firstName":"C",
                "middleName":null,"prefix":null,"dateOfBirth":"y","medicareNumber":null,
                "medicareReference":"1","lastUpdated":null,"lastSeen":null,
                "practitionerId":null,"usualGp":null,"referrers":[]}])"),
                 [](GenieClient client) -> awaitable<JsonResult> {
                   PatientApi api(client);
                   co_return as_ui(co_await api.find_patients_for_day("20240501"));
                 },
                 [=](const std::string& id) {
                   return Params{{"s44D_vT_Sender", sender},
                                 {"s44D_vT_Password", password},
                                 {"s44D_vConnectionID", id},
                                 {"s44D_vT_StartDate", "20240501"}};
                 }});
  out.push_back(
      {"WS_PR_SearchAddressBook", "genie::address_book", "SearchAddressBook",
       "Searching address book", false,
       "<drs><dr><id>1</id><surname>Lee</surname><firstname>Ann</firstname><code>3000</code>"
       "</dr><dr><id>2</id><surname>Lee</surname><firstname>Bo</firstname></dr></drs>",
       ordered_json::parse(
           R"([{"id":1,"prefix":null,"lastName":"Lee","firstName":"Ann","clinic":null,
                "street1":null,"street2":null,"suburb":null,"state":null,"postcode":"3000",
                "specialty":null},
               {"id":2,"prefix":null,"lastName":"Lee","firstName":"Bo","clinic":null,
                "street1":null,"street2":null,"suburb":null,"state":null,"postcode":null,
                "specialty":null}])"),
       [](GenieClient client) -> awaitable<JsonResult> {
         AddressBookApi api(client);
         co_return as_ui(co_await api.search_address_book("Lee", ""));
       },
       [=](const std::string& id) {
         return Params{{"s44D_vT_Sender", sender},
                       {"s44D_vT_Password", password},
                       {"s44D_vConnectionID", id},
                       {"s44D_vT_AddresseeSurname", "Lee"},
                       {"s44D_vT_First", ""}};
       }});
  out.push_back({"WS_PR_GetTemplates", "genie::document", "GetTemplates",
                 "Getting letter templates...", false,
                 "<tmps><name>Referral</name><other/><name>Re &amp; ply</name></tmps>",
                 ordered_json::parse(R"(["Referral"])"),
                 [](GenieClient client) -> awaitable<JsonResult> {
                   DocumentApi api(client);
                   co_return as_ui(co_await api.get_templates());
                 },
                 [=](const std::string& id) {
                   return Params{{"s44D_vT_Sender", sender},
                                 {"s44D_vT_Password", password},
                                 {"s44D_vConnectionID", id}};
                 }});
  // Templates: the names must stand together, so the readable two-record document is this one.
  out.back().document = "<tmps><name>Referral</name><name>Re &amp; ply</name><other/></tmps>";
  out.back().two_records = ordered_json::parse(R"(["Referral","Re & ply"])");
  return out;
}

std::string output_children(const Operation& op, std::string_view document, int code = 0) {
  return op.blob ? FakeGenieServer::blob_output(document, code)
                 : FakeGenieServer::text_output(document, code);
}

class GenieOperationsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::vector<std::string> secrets = {server_.options().password, std::string(kSearchedSurname),
                                        std::string(kPatientSurname)};
    for (const auto& id : server_.issued_ids()) secrets.push_back(id);
    for (const auto& record : logs_.records()) {
      for (const auto& s : secrets) {
        EXPECT_EQ(record.message.find(s), std::string::npos)
            << "secret or patient data in a log line on " << record.target << ": "
            << record.message;
      }
    }
    EXPECT_TRUE(server_.mismatches().empty()) << server_.mismatches().front();
  }

  GenieClient client() {
    GenieSettings settings;
    settings.xmlns = server_.options().xmlns;
    auto made = GenieClient::create(server_.url(), server_.options().sender,
                                    server_.options().password, settings);
    EXPECT_TRUE(made);
    return *made;
  }

  GenieClient connected() {
    auto c = client();
    auto id = runtime_.block_on([&]() -> awaitable<std::expected<std::string, GenieError>> {
      co_return co_await c.connect();
    });
    EXPECT_TRUE(id);
    return c;
  }

  JsonResult call(const Operation& op, const GenieClient& c) {
    return runtime_.block_on(op.call(c));
  }

  std::size_t count_logged(std::string_view line) const {
    auto all = logs_.messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), std::string(line)));
  }

  FakeGenieServer server_;
  tavio::testing::LogCapture logs_{"trace"};
  runtime::Runtime runtime_{runtime::Runtime::Options{.worker_threads = 2}};
};

TEST_F(GenieOperationsTest, ExactRequestsAndTheirRecords) {
  auto c = connected();
  auto id = server_.issued_ids().at(0);
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    server_.answer(op.name, output_children(op, op.document));
    auto result = call(op, c);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, op.two_records);
    auto sent = server_.requests_for(op.name);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].envelope_ok);
    EXPECT_EQ(sent[0].soap_action, std::string("Genie_WebService#") + op.name);
    EXPECT_EQ(sent[0].params, op.params(id));
    EXPECT_EQ(count_logged(op.opening), 1u);
    EXPECT_EQ(logs_.messages_for(op.target).back().rfind("Found 2 ", 0), 0u);
  }
  // The empty type went out as a self-closing element, the provider with its sign.
  auto slots = server_.requests_for("WS_PR_FindAppts").at(0).body;
  EXPECT_NE(slots.find("<s44D_vT_Type/><s44D_vL_Provider>-4</s44D_vL_Provider>"),
            std::string::npos);
  // Patient bodies are withheld from the trace; the address book's is shown, masked.
  EXPECT_EQ(
      count_logged("Request body: [withheld, patient data, " +
                   std::to_string(server_.requests_for("WS_PR_SearchPatients")[0].body.size()) +
                   " bytes]"),
      1u);
  EXPECT_TRUE(logs_.contains("<s44D_vT_AddresseeSurname>Lee</s44D_vT_AddresseeSurname>"));
}

TEST_F(GenieOperationsTest, WithoutASessionNothingIsSent) {
  auto c = client();
  for (const auto& op : operations()) {
    auto result = call(op, c);
    ASSERT_FALSE(result) << op.name;
    EXPECT_EQ(result.error().kind(), GenieError::Kind::NotConnected) << op.name;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(GenieOperationsTest, ReplyReadingTable) {
  auto c = connected();
  struct Case {
    const char* what;
    std::function<std::string(const Operation&)> children;
    std::optional<GenieError::Kind> kind;  // nothing: success with an empty list
    bool text_ops = true;
    bool blob_ops = true;
  };
  const Case cases[] = {
      {"empty output",
       [](const Operation&) {
         return "<s44D_vL_Error>0</s44D_vL_Error>"
                "<s44D_vX_Output/><s44D_vT_Output/>";
       },
       GenieError::Kind::XmlDeserialize},
      {"no output element, non-zero code",
       [](const Operation&) { return "<s44D_vL_Error>-15693</s44D_vL_Error>"; },
       GenieError::Kind::XmlDeserialize},
      {"code twice",
       [](const Operation& op) {
         return "<s44D_vL_Error>0</s44D_vL_Error>" + output_children(op, op.document);
       },
       GenieError::Kind::XmlDeserialize},
      {"code not an integer",
       [](const Operation& op) {
         return "<s44D_vL_Error>none</s44D_vL_Error>" +
                output_children(op, op.document)
                    .substr(std::string_view("<s44D_vL_Error>0</s44D_vL_Error>").size());
       },
       GenieError::Kind::XmlDeserialize},
      {"not XML", [](const Operation& op) { return output_children(op, "plain words"); },
       GenieError::Kind::XmlDeserialize},
      {"root without records", [](const Operation& op) { return output_children(op, "<r/>"); },
       std::nullopt},
      {"line break inside the base64",
       [](const Operation& op) {
         auto b64 = FakeGenieServer::base64_of(op.document);
         b64.insert(8, "\n");
         return "<s44D_vL_Error>0</s44D_vL_Error><s44D_vX_Output>" + b64 + "</s44D_vX_Output>";
       },
       GenieError::Kind::Base64Decode, false, true},
      {"base64 of bytes that are not UTF-8",
       [](const Operation&) { return FakeGenieServer::blob_output("<r>\xC3\x28</r>"); },
       GenieError::Kind::InvalidUtf8Response, false, true},
      {"white space around the base64",
       [](const Operation&) {
         return "<s44D_vL_Error>0</s44D_vL_Error><s44D_vX_Output>\n  " +
                FakeGenieServer::base64_of("<r/>") + " \n</s44D_vX_Output>";
       },
       std::nullopt, false, true},
  };
  for (const auto& op : operations()) {
    for (const auto& k : cases) {
      if (op.blob ? !k.blob_ops : !k.text_ops) continue;
      SCOPED_TRACE(std::string(op.name) + ": " + k.what);
      server_.script(op.name, FakeGenieServer::ok(op.name, k.children(op)));
      auto result = call(op, c);
      if (k.kind) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), *k.kind) << result.error().message();
      } else {
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(*result, ordered_json::array());
        EXPECT_EQ(logs_.messages_for(op.target).back().rfind("Found 0 ", 0), 0u);
      }
    }
  }
}

TEST_F(GenieOperationsTest, ResultCodesAreErrorsEvenBesideAValidOutput) {
  auto c = connected();
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    server_.script(op.name, FakeGenieServer::ok(op.name, output_children(op, op.document, -15693)));
    auto result = call(op, c);
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().kind(), GenieError::Kind::ApiError);
    EXPECT_EQ(result.error().api_code(), -15693);
    std::string text = std::string_view(op.name) == "WS_PR_GetTemplates"
                           ? "No templates found"
                           : "No matching records found";
    EXPECT_EQ(result.error().message(), "Genie API Error (Code: -15693): " + text +
                                            " (code: -15693, operation: " + op.name + ")");
    EXPECT_EQ(count_logged(std::string(op.short_name) + " failed with error code: -15693"), 1u);
  }
  const AppointmentApi slots(c);
  for (int code : {-15702, -15703, -15701}) {
    server_.script("WS_PR_FindAppts",
                   FakeGenieServer::ok("WS_PR_FindAppts", FakeGenieServer::blob_output("", code)));
    auto result = runtime_.block_on(slots.find_appointment_slots("a", "b", "c", 0));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().api_code(), code);
    EXPECT_EQ(result.error().detail(), genie_error_message(code, GenieOperation::FindAppts));
  }
}

TEST_F(GenieOperationsTest, AnExpiredSessionIsRenewedOnceAndTheAttemptRepeated) {
  auto c = connected();
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    server_.answer(op.name, output_children(op, op.document));
    server_.expire_sessions();
    auto before = server_.issued_ids().size();
    auto result = call(op, c);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, op.two_records);
    ASSERT_EQ(server_.issued_ids().size(), before + 1);
    auto sent = server_.requests_for(op.name);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].param("s44D_vConnectionID"), server_.issued_ids()[before - 1]);
    EXPECT_EQ(sent[1].param("s44D_vConnectionID"), server_.issued_ids()[before]);
    EXPECT_EQ(count_logged(op.opening), 1u);
  }
}

TEST_F(GenieOperationsTest, DifferentFacadesMeetingOneExpiryShareOneRenewal) {
  auto c = connected();
  auto ops = operations();
  for (const auto& op : ops) server_.answer(op.name, output_children(op, op.document));
  server_.expire_sessions();
  server_.hold("s44D_NewConnection");
  std::vector<runtime::JoinHandle<JsonResult>> calls;
  for (const auto& op : ops) calls.push_back(runtime_.spawn(op.call(c)));
  ASSERT_TRUE(server_.wait_held("s44D_NewConnection", 1));
  const std::string waiting = "Session renewal in progress, waiting...";
  for (int i = 0; i < 400 && count_logged(waiting) < ops.size() - 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(count_logged(waiting), ops.size() - 1);
  server_.release("s44D_NewConnection");

  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto joined = runtime_.block_on(calls[i].join());
    ASSERT_TRUE(joined);
    ASSERT_TRUE(*joined) << ops[i].name << ": " << joined->error().message();
    EXPECT_EQ(**joined, ops[i].two_records) << ops[i].name;
  }
  auto ids = server_.issued_ids();
  ASSERT_EQ(ids.size(), 2u);  // connect, then the one renewal
  for (const auto& op : ops) {
    auto sent = server_.requests_for(op.name);
    ASSERT_EQ(sent.size(), 2u) << op.name;
    EXPECT_EQ(sent[1].param("s44D_vConnectionID"), ids[1]) << op.name;
  }
}

}  // namespace
}  // namespace tavio::genie

/*
 * Pins the texts and codes a GenieError shows to the UI, the wording for the 4D result codes, and
 * which errors travel on to the crash reports. The report tests read the log through LogCapture
 * and hand in a recorder that keeps events in memory. Expected strings are written out in full, so
 * any change of wording has to be repeated here.
 */
#include "plugins/integrations/genie/api/error.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "plugins/integrations/genie/api/crash_reports.h"
#include "plugins/integrations/genie/api/error_report.h"
#include "testing/log_capture.h"

namespace tavio::genie {
namespace {

// The constructor that takes a kind is private, so the rows go through the factories. All fourteen
// kinds have a row; a new kind needs one added by hand, since nothing here notices a gap. The two
// UTF-8 rows expect the same code on purpose, and the ApiError row takes its detail from
// genie_error_message to show how the two texts combine.
TEST(GenieErrorTest, EveryVariantHasItsDisplayTextAndCode) {
  struct Case {
    GenieError error;
    const char* message;
    const char* code;
  } cases[] = {
      {GenieError::network("connection refused"), "HTTP request failed: connection refused",
       "INTEGRATION_GENIE_NETWORK"},
      {GenieError::xml_serialize("bad name"), "XML serialization failed: bad name",
       "INTEGRATION_GENIE_XML_SERIALIZE"},
      {GenieError::xml_deserialize("missing field `id`"),
       "XML deserialization failed: missing field `id`", "INTEGRATION_GENIE_XML_DESERIALIZE"},
      {GenieError::xml_parse("unclosed tag"), "XML parsing failed: unclosed tag",
       "INTEGRATION_GENIE_XML_PARSE"},
      {GenieError::base64_decode("invalid length"), "Base64 decoding failed: invalid length",
       "INTEGRATION_GENIE_BASE64_DECODE"},
      {GenieError::invalid_utf8_response("bad byte", "\xff"), "Invalid UTF-8 in response: bad byte",
       "INTEGRATION_GENIE_UTF8"},
      {GenieError::invalid_utf8_string("bad byte"), "Invalid UTF-8 string: bad byte",
       "INTEGRATION_GENIE_UTF8"},
      {GenieError::api_error(-15777, genie_error_message(-15777, GenieOperation::SearchPatients)),
       "Genie API Error (Code: -15777): Invalid connection ID supplied (code: -15777, operation: "
       "WS_PR_SearchPatients)",
       "INTEGRATION_GENIE_API_ERROR"},
      {GenieError::not_connected(), "Client is not connected. Call 'connect()' first.",
       "INTEGRATION_GENIE_NOT_CONNECTED"},
      {GenieError::payload_not_found(), "Failed to find the SOAP response payload in the XML body",
       "INTEGRATION_GENIE_PAYLOAD_NOT_FOUND"},
      {GenieError::document_build("no content"), "Document builder error: no content",
       "INTEGRATION_GENIE_DOCUMENT_BUILD"},
      {GenieError::platform_not_supported(), "Unsupported platform for Genie integration",
       "INTEGRATION_GENIE_PLATFORM_NOT_SUPPORTED"},
      {GenieError::invalid_input("Invalid date format. Expected YYYYMMDD"),
       "Invalid date format. Expected YYYYMMDD", "INTEGRATION_GENIE_INVALID_INPUT"},
      {GenieError::internal("failed to build HTTP client"), "failed to build HTTP client",
       "INTEGRATION_GENIE_INTERNAL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.error_code(), c.code) << c.message;
    auto json = to_json(c.error);
    // Compares the dumped text and not the objects, so the order of the keys is checked as well:
    // message first, then error_code.
    EXPECT_EQ(json.dump(),
              nlohmann::ordered_json({{"message", c.message}, {"error_code", c.code}}).dump());
  }
}

// The network error must give no code at all, not the 0 its member holds. The byte C3 starts a
// two-byte UTF-8 sequence and is incomplete alone; it has to come back from bytes() unchanged.
TEST(GenieErrorTest, OnlyApiErrorsCarryACode) {
  EXPECT_EQ(GenieError::api_error(10128, "x").api_code(), 10128);
  EXPECT_EQ(GenieError::network("x").api_code(), std::nullopt);
  EXPECT_EQ(GenieError::invalid_utf8_response("e", "\xc3").bytes(), "\xc3");
}

// Every code in the table has a row, and -15693 has two because its wording depends on the
// operation. The rows for -10128 and 0 fix the fallback: a flipped sign is a different code, and
// zero is not read as success. The operation is otherwise only appended, so a code may be paired
// with any of them, as -9978 with CloseConnection shows.
TEST(GenieErrorMessageTest, KnownAndUnknownCodes) {
  struct Case {
    std::int32_t code;
    GenieOperation op;
    const char* text;
  } cases[] = {
      {-9980, GenieOperation::NewConnection,
       "Invalid password supplied (code: -9980, operation: s44D_NewConnection)"},
      {-15693, GenieOperation::GetTemplates,
       "No templates found (code: -15693, operation: WS_PR_GetTemplates)"},
      {-15693, GenieOperation::SearchAddressBook,
       "No matching records found (code: -15693, operation: WS_PR_SearchAddressBook)"},
      {10128, GenieOperation::GetVersion,
       "No connection open with this ID (code: 10128, operation: WS_PR_GetVersion)"},
      {-10128, GenieOperation::GetDrs, "Unknown error (code: -10128, operation: WS_PR_GetDrs)"},
      {0, GenieOperation::FindAppts, "Unknown error (code: 0, operation: WS_PR_FindAppts)"},
      {-9978, GenieOperation::CloseConnection,
       "Invalid sender or password supplied (code: -9978, operation: s44D_CloseConnection)"},
      {-9979, GenieOperation::GetTypes,
       "Invalid sender supplied (code: -9979, operation: WS_PR_GetTypes)"},
      {-15701, GenieOperation::FindAppts,
       "The end date provided is earlier than the start date (code: -15701, operation: "
       "WS_PR_FindAppts)"},
      {-15702, GenieOperation::FindAppts,
       "No appointment type provided (code: -15702, operation: WS_PR_FindAppts)"},
      {-15703, GenieOperation::FindAppts,
       "No practitioner ID provided (code: -15703, operation: WS_PR_FindAppts)"},
      {-15721, GenieOperation::PlaceDocument,
       "No text content provided (code: -15721, operation: WS_PR_PlaceDocument)"},
      {-15732, GenieOperation::FindPatientsForDay,
       "Invalid date format supplied (code: -15732, operation: WS_PR_FindPatientsForDay)"},
      {-15740, GenieOperation::PlaceDocument,
       "Input blob is empty (code: -15740, operation: WS_PR_PlaceDocument)"},
      {-15746, GenieOperation::PlaceDocument,
       "Patient ID is missing (code: -15746, operation: WS_PR_PlaceDocument)"},
      {-15747, GenieOperation::GetTypes,
       "No online types found (code: -15747, operation: WS_PR_GetTypes)"},
      {-15760, GenieOperation::FindAppts,
       "No matching appointments found (code: -15760, operation: WS_PR_FindAppts)"},
      {-15769, GenieOperation::PlaceDocument,
       "Practitioner ID is missing (code: -15769, operation: WS_PR_PlaceDocument)"},
      {-15770, GenieOperation::PlaceDocument,
       "AddressBook ID is missing (if a letter is being placed) (code: -15770, operation: "
       "WS_PR_PlaceDocument)"},
      {-15771, GenieOperation::PlaceDocument,
       "Unknown document type (code: -15771, operation: WS_PR_PlaceDocument)"},
      {-15773, GenieOperation::SearchPatients,
       "Web server process is busy right now (code: -15773, operation: WS_PR_SearchPatients)"},
      {-15777, GenieOperation::SearchPatients,
       "Invalid connection ID supplied (code: -15777, operation: WS_PR_SearchPatients)"},
  };
  for (const auto& c : cases) EXPECT_EQ(genie_error_message(c.code, c.op), c.text);
}

// Records what would be sent, so a test can look at it after report_genie_error has returned. It
// owns its events and keeps them in call order; there is no locking, so it suits calls from a
// single thread.
class ErrorRecordingCrashReports : public CrashReports {
 public:
  // Holds the arguments of one capture_message call, unchanged.
  struct Event {
    CrashLevel level;
    std::string message;
    std::vector<CrashTag> tags;
  };
  void capture_message(CrashLevel level, std::string message, std::vector<CrashTag> tags) override {
    events.push_back({level, std::move(message), std::move(tags)});
  }
  // Counts the call and drops its arguments.
  void add_breadcrumb(std::string, CrashLevel, std::string) override { ++breadcrumbs; }
  std::vector<Event> events;
  int breadcrumbs = 0;
};

// The rows cover the three ways through report_genie_error: an API error sends an event with the
// code as a tag, a network error sends one without tags, and other kinds, here two of them, are
// only logged. The API line starts with "Genie API error (code: ...)", which differs in case from
// the text of message(), so the two must not be mixed up.
TEST(ReportGenieErrorTest, ApiAndNetworkErrorsReachCrashReportsOthersOnlyTheLog) {
  struct Case {
    GenieError error;
    const char* log_line;
    std::optional<std::string> tag;  // the genie.error_code tag, when an event is sent
    bool sends;
  } cases[] = {
      {GenieError::api_error(-15777,
                             "Invalid connection ID supplied (code: -15777, operation: "
                             "WS_PR_SearchPatients)"),
       "Genie API error (code: -15777): Invalid connection ID supplied (code: -15777, "
       "operation: WS_PR_SearchPatients)",
       "-15777", true},
      {GenieError::network("Couldn't connect to server"),
       "Genie HTTP request error: Couldn't connect to server", std::nullopt, true},
      {GenieError::payload_not_found(),
       "Genie operation error: Failed to find the SOAP response payload in the XML body",
       std::nullopt, false},
      {GenieError::not_connected(),
       "Genie operation error: Client is not connected. Call 'connect()' first.", std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    // Capture and recorder are new for each row, so the counts below cannot include lines or
    // events of an earlier one.
    tavio::testing::LogCapture logs;
    ErrorRecordingCrashReports crash;
    report_genie_error(c.error, &crash);
    auto lines = logs.records();
    // Proves that an error is logged once, and must be fatal because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u) << c.log_line;
    EXPECT_EQ(lines[0].target, "genie::soap");
    EXPECT_EQ(lines[0].level, log::Level::error);
    EXPECT_EQ(lines[0].message, c.log_line);
    // Rows that send nothing stop here, since the checks below need a first event.
    if (!c.sends) {
      EXPECT_TRUE(crash.events.empty()) << c.log_line;
      continue;
    }
    ASSERT_EQ(crash.events.size(), 1u);
    EXPECT_EQ(crash.events[0].level, CrashLevel::error);
    // The event must carry the same text as the log line, so one can be found from the other.
    EXPECT_EQ(crash.events[0].message, c.log_line);
    if (c.tag) {
      // The tag value is the code as decimal text, "-15777" for the first row. Comparing the whole
      // vector also rules out additional tags.
      EXPECT_EQ(crash.events[0].tags, (std::vector<CrashTag>{{"genie.error_code", *c.tag}}));
    } else {
      EXPECT_TRUE(crash.events[0].tags.empty());
    }
  }
}

// A null pointer is an accepted argument and means that no crash-report service is in use. An API
// error is chosen because it would otherwise send an event; its log line must come out the same
// without one.
TEST(ReportGenieErrorTest, WithoutCrashReportsOnlyLogs) {
  tavio::testing::LogCapture logs;
  report_genie_error(GenieError::api_error(10128, "m"), nullptr);
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Genie API error (code: 10128): m"});
}

}  // namespace
}  // namespace tavio::genie

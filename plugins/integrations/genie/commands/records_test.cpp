// The Genie plugin's data commands: their arguments, the exact JSON of their records and the
// exact document they file, through the real IPC path against the fake Genie server.

#include <gtest/gtest.h>

#include <regex>

#include "plugins/integrations/genie/commands/command_test_fixture.h"

namespace tavio::genie::test {
namespace {

// Starts every test with a connected session, so a test that needs the unconnected state has to
// close it first.
class GenieRecordsTest : public GenieCommandTest {
 protected:
  void SetUp() override {
    start();
    connect();
  }
};

// Compares the answer as text, not as parsed JSON, so a change in the order of the keys fails the
// test too.
TEST_F(GenieRecordsTest, PatientRecordsKeepEveryKeyInOrder) {
  // Both patients have id 7 and both referrers id 9: records must not be merged by id. The second
  // patient lacks most elements, to show what stands in for them, and has a birth date of "x",
  // which must pass through as text.
  server_->answer(
      "WS_PR_SearchPatients",
      FakeGenieServer::text_output(
          "<patients><patient><ptid>7</ptid><surname>Quill</surname><firstname>Ada</firstname>"
          "<middlename>M</middlename><prefix>Ms</prefix><dob>1980-02-03</dob>"
          "<providerid>-2</providerid><usualGP><id>4</id><surname>Lee</surname>"
          "<firstname>Ann</firstname></usualGP><referrers><referrer><id>9</id><title>Dr</title>"
          "<surname>Ng</surname><firstname>Bo</firstname></referrer><referrer><id>9</id>"
          "<surname>Ng</surname><firstname>Bo</firstname></referrer></referrers></patient>"
          "<patient><ptid>7</ptid><surname>Quill</surname><firstname>B</firstname>"
          "<dob>x</dob></patient></patients>"));
  // Two empty names are a valid search and must reach the server.
  auto found = call("search_patients", {{"last_name", ""}, {"first_name", ""}});
  ASSERT_TRUE(found.ok) << found.text();
  // Missing single values come out as null, with their keys kept, while missing referrers come out
  // as an empty array. The negative practitioner id -2 is kept.
  EXPECT_EQ(
      found.text(),
      R"([{"patientId":7,"lastName":"Quill","firstName":"Ada","middleName":"M","prefix":"Ms",)"
      R"("dateOfBirth":"1980-02-03","practitionerId":-2,"usualGp":{"gpId":4,"title":null,)"
      R"("lastName":"Lee","firstName":"Ann"},"referrers":[{"referrerId":9,"title":"Dr",)"
      R"("lastName":"Ng","firstName":"Bo"},{"referrerId":9,"title":null,"lastName":"Ng",)"
      R"("firstName":"Bo"}]},{"patientId":7,"lastName":"Quill","firstName":"B",)"
      R"("middleName":null,"prefix":null,"dateOfBirth":"x","practitionerId":null,)"
      R"("usualGp":null,"referrers":[]}])");
  // `at(0)` throws when no request was sent, so the test fails there instead of reading a request
  // that does not exist.
  auto sent = server_->requests_for("WS_PR_SearchPatients").at(0);
  EXPECT_EQ(sent.param("s44D_vT_Surname"), "");
  EXPECT_TRUE(logged("genie::ipc", "search_patients called"));
  EXPECT_TRUE(logged("genie::ipc", "Returning 2 patients"));
  // The searched names never reach a line above trace, and not even there.
  EXPECT_EQ(logs_.first_mention("Quill"), std::nullopt);
}

TEST_F(GenieRecordsTest, AppointmentAndAddressBookRecords) {
  server_->answer("WS_PR_FindPatientsForDay",
                  FakeGenieServer::text_output(
                      "<appts><appt><id>5</id><dateTime>2024-05-01 9:00</dateTime><ptid>1</ptid>"
                      "<surname>Roe</surname><firstname>Jo</firstname><dob>01/02/1990</dob>"
                      "<medicareno>123</medicareno><medicareref>1</medicareref>"
                      "<last_updated>u</last_updated><last_seen>s</last_seen></appt></appts>"));
  // Month 13 and day 99 do not exist, but the text has eight digits. The command lets it through,
  // and the request below must carry it unchanged.
  auto day = call("find_patient_appointments", {{"date", "20241399"}});
  ASSERT_TRUE(day.ok) << day.text();
  // The date-time and the birth date keep Genie's own spelling: "01/02/1990" is not rewritten into
  // year-first form.
  EXPECT_EQ(day.text(),
            R"([{"appointmentId":5,"dateTime":"2024-05-01 9:00","patientId":1,"lastName":"Roe",)"
            R"("firstName":"Jo","middleName":null,"prefix":null,"dateOfBirth":"01/02/1990",)"
            R"("medicareNumber":"123","medicareReference":"1","lastUpdated":"u","lastSeen":"s",)"
            R"("practitionerId":null,"usualGp":null,"referrers":[]}])");
  EXPECT_EQ(server_->requests_for("WS_PR_FindPatientsForDay").at(0).param("s44D_vT_StartDate"),
            "20241399");
  EXPECT_TRUE(logged("genie::ipc", "Returning 1 appointments for date 20241399"));

  server_->answer("WS_PR_SearchAddressBook",
                  FakeGenieServer::text_output(
                      "<drs><dr><id>3</id><surname>Lee</surname><firstname>Ann</firstname>"
                      "<code>3000</code></dr></drs>"));
  auto book = call("search_address_book", {{"last_name", "Lee"}, {"first_name", "A"}});
  ASSERT_TRUE(book.ok) << book.text();
  // Genie's `code` element becomes `postcode` and stays a string, so 3000 is in quotes. The eight
  // other details Genie left out are null.
  EXPECT_EQ(book.text(),
            R"([{"id":3,"prefix":null,"lastName":"Lee","firstName":"Ann","clinic":null,)"
            R"("street1":null,"street2":null,"suburb":null,"state":null,"postcode":"3000",)"
            R"("specialty":null}])");
  EXPECT_TRUE(logged("genie::ipc", "Returning 1 address book entries"));
}

TEST_F(GenieRecordsTest, TheDayMustBeEightDigitsEvenWithoutAConnection) {
  // This one answer serves both dates that pass; an empty list from Genie must become [] and not
  // null.
  server_->answer("WS_PR_FindPatientsForDay", FakeGenieServer::text_output("<appts/>"));
  // The refused dates cover a wrong length (10, 7, 9 and 0 bytes), the letter O in place of a
  // zero, and full-width digits that look right but are not ASCII.
  struct Case {
    const char* date;
    bool passes;
  } cases[] = {{"20240501", true}, {"20241399", true},         {"2024-05-01", false},
               {"2024051", false}, {"202405011", false},       {"2024O501", false},
               {"", false},        {"２０２４０５０１", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    auto answer = call("find_patient_appointments", {{"date", c.date}});
    if (c.passes) {
      EXPECT_TRUE(answer.ok) << answer.text();
      EXPECT_EQ(answer.text(), "[]");
    } else {
      // The whole error text is compared, so both its keys, their order and the wording are fixed
      // for the caller.
      EXPECT_EQ(answer.text(), R"({"message":"Invalid date format. Expected YYYYMMDD",)"
                               R"("error_code":"INTEGRATION_GENIE_INVALID_INPUT"})");
      EXPECT_TRUE(logged("genie::ipc",
                         std::string("find_patient_appointments invalid date format: ") + c.date));
    }
  }
  // Two of the eight cases pass, so a count of 2 proves that the six refused dates never reached
  // the server.
  EXPECT_EQ(server_->count("WS_PR_FindPatientsForDay"), 2u);
  // With the session closed, the two calls below show the order of the checks: a malformed date is
  // still reported as invalid input, and a well-formed one gets as far as the missing connection.
  ASSERT_TRUE(call("close").ok);
  EXPECT_EQ(call("find_patient_appointments", {{"date", "2024-05-01"}}).code(),
            "INTEGRATION_GENIE_INVALID_INPUT");
  EXPECT_EQ(call("find_patient_appointments", {{"date", "20240501"}}).code(),
            "INTEGRATION_GENIE_NOT_CONNECTED");
}

TEST_F(GenieRecordsTest, SlotSearchArgumentsAndGeniesVerdicts) {
  // Unlike the day list, the slot search does not check its dates: slashes and an empty end date
  // are accepted, and the start date arrives at Genie as written.
  json args = {{"start_date", "2024/05/01"},
               {"end_date", ""},
               {"appointment_type", "New"},
               {"practitioner_id", -4}};
  server_->answer("WS_PR_FindAppts",
                  FakeGenieServer::blob_output(
                      "<slots><appt><id>1</id><dateTime>when</dateTime><duration>15</duration>"
                      "</appt><appt><id>1</id><dateTime>w2</dateTime><duration>5</duration>"
                      "</appt></slots>"));
  auto slots = call("find_appointment_slots", args);
  ASSERT_TRUE(slots.ok) << slots.text();
  // Both slots have id 1 and both must be returned, in Genie's order.
  EXPECT_EQ(slots.text(), R"([{"id":1,"dateTime":"when","duration":15},)"
                          R"({"id":1,"dateTime":"w2","duration":5}])");
  auto sent = server_->requests_for("WS_PR_FindAppts").at(0);
  EXPECT_EQ(sent.param("s44D_vT_StartDate"), "2024/05/01");
  EXPECT_EQ(sent.param("s44D_vL_Provider"), "-4");

  // The id must be a JSON integer that fits in 32 signed bits: text, the fraction form 12.0, null
  // and 3000000000, which is above 2147483647, are refused.
  for (json bad : {json("7"), json(12.0), json(3000000000LL), json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    // Changes one argument in a copy, so the refusal can come from nothing but the id.
    auto refused_args = args;
    refused_args["practitioner_id"] = bad;
    auto refused = call("find_appointment_slots", refused_args);
    EXPECT_FALSE(refused.ok);
    // Argument refusals are plain strings, not objects with a message and an error code. Just the
    // start is compared, as the reason after it differs with the value.
    EXPECT_TRUE(refused.value.get<std::string>().starts_with(
        "invalid args `practitioner_id` for command `find_appointment_slots`: "));
  }
  // The one request is the good search above; the four refused calls sent nothing.
  EXPECT_EQ(server_->count("WS_PR_FindAppts"), 1u);

  // Genie reports an empty result as an error, and the command passes it on.
  server_->answer("WS_PR_FindAppts", FakeGenieServer::blob_output("", -15760));
  auto none = call("find_appointment_slots", args);
  EXPECT_EQ(none.value["message"],
            "Genie API Error (Code: -15760): No matching appointments found (code: -15760, "
            "operation: WS_PR_FindAppts)");

  server_->answer("WS_PR_GetTypes", FakeGenieServer::blob_output(
                                        "<types><type>New</type><num_cells>2</num_cells></types>"));
  // An argument the command does not know is passed over, not refused. Genie's `num_cells` comes
  // out as `numSlots`.
  auto types = call("get_appointment_types", {{"ignored", 1}});
  EXPECT_EQ(types.text(), R"([{"name":"New","numSlots":2}])");
}

TEST_F(GenieRecordsTest, UploadSendsTheExactDocument) {
  server_->answer("WS_PR_PlaceDocument", "<s44D_vL_Error>0</s44D_vL_Error>");
  // Chosen for the places where a letter could be altered on its way: markup characters that need
  // escaping, a recipient listed twice, and a date-time that is present but empty.
  json letter = {{"documentType", "Letter"}, {"patientId", 12},        {"practitionerId", 3},
                 {"text", "Dear <Dr> & co"}, {"template", "Referral"}, {"signed", true},
                 {"recipientId", 44},        {"dateTime", ""},         {"ccRecipients", {5, 3, 5}}};
  auto placed = call("upload_document", {{"request", letter}});
  ASSERT_TRUE(placed.ok) << placed.text();
  EXPECT_EQ(placed.text(), "null");
  // The order of the elements is fixed too. The copies stay 5, 3, 5, and the empty date-time is
  // sent as an empty element instead of being filled in with the current time.
  EXPECT_EQ(server_->requests_for("WS_PR_PlaceDocument").at(0).param("s44D_vT_Output"),
            "<data><docType>Letter</docType><template>Referral</template><signed>true</signed>"
            "<ptid>12</ptid><provid>3</provid><recipid>44</recipid><dateTime/>"
            "<text>Dear &lt;Dr&gt; &amp; co</text><cc><id>5</id><id>3</id><id>5</id></cc></data>");
  EXPECT_TRUE(logged("genie::ipc", "Document uploaded successfully"));

  // A consult note ignores the letter's keys; without a date-time it takes the upload's time.
  json consult = {{"documentType", "Consult"}, {"patientId", 1},
                  {"practitionerId", 2},       {"text", ""},
                  {"template", "Referral"},    {"recipientId", 4},
                  {"ccRecipients", {1}},       {"dateTime", nullptr}};
  // The null date-time counts as absent, unlike the empty text in the letter above.
  ASSERT_TRUE(call("upload_document", {{"request", consult}}).ok);
  auto document = server_->requests_for("WS_PR_PlaceDocument").at(1).param("s44D_vT_Output");
  // A pattern is needed because the time is that of the call. It also shows the difference between
  // the two kinds: the consult keeps an empty template and an unsigned mark, but has no recipient
  // or copy elements at all.
  EXPECT_TRUE(std::regex_match(
      document, std::regex("<data><docType>Consult</docType><template/><signed>false</signed>"
                           "<ptid>1</ptid><provid>2</provid>"
                           "<dateTime>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d</dateTime>"
                           "<text/></data>")))
      << document;

  // Each request has one fault: the type in lower case, a patient id given as text, and a signed
  // mark given as text. None of them may be converted silently.
  for (json bad :
       {json{{"documentType", "letter"}, {"patientId", 1}, {"practitionerId", 2}, {"text", "t"}},
        json{{"documentType", "Consult"}, {"patientId", "1"}, {"practitionerId", 2}, {"text", "t"}},
        json{{"documentType", "Consult"},
             {"patientId", 1},
             {"practitionerId", 2},
             {"text", "t"},
             {"signed", "true"}}}) {
    auto refused = call("upload_document", {{"request", bad}});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.value.get<std::string>().starts_with(
        "invalid args `request` for command `upload_document`: "));
  }
  // The letter and the consult note make two; the three refused requests must not have been sent.
  EXPECT_EQ(server_->count("WS_PR_PlaceDocument"), 2u);
}

TEST_F(GenieRecordsTest, TemplatesAsGenieListsThemOrItsRefusal) {
  // Unsorted and with a duplicate, so that sorting or removing doubles would show in the answer.
  server_->answer("WS_PR_GetTemplates", FakeGenieServer::text_output(
                                            "<t><name>B</name><name>A</name><name>B</name></t>"));
  EXPECT_EQ(call("get_templates").text(), R"(["B","A","B"])");
  EXPECT_TRUE(logged("genie::ipc", "Returning 3 templates"));
  // This answer takes the place of the one above for the same operation. The code -15693 makes the
  // call fail instead of giving an empty list.
  server_->answer("WS_PR_GetTemplates", FakeGenieServer::text_output("", -15693));
  auto none = call("get_templates");
  EXPECT_EQ(none.value["message"],
            "Genie API Error (Code: -15693): No templates found (code: -15693, operation: "
            "WS_PR_GetTemplates)");
  // The log line must hold the same message the caller gets, after the command's name.
  EXPECT_TRUE(
      logged("genie::ipc", "get_templates failed: " + none.value["message"].get<std::string>()));
}

}  // namespace
}  // namespace tavio::genie::test

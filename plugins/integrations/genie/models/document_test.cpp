/*
 * Tests the upload path from JSON text to finished XML, then the builder on its own. Requests run
 * through xml_of with a fixed clock and a pinned time zone, so whole documents can be compared as
 * strings. Refusals are tested twice, once for the fact and once for the exact message, and the
 * remaining tests cover the clock, the required inputs and texts that XML cannot hold.
 */
#include "plugins/integrations/genie/models/document.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "testing/scoped_time_zone.h"

namespace tavio::genie {
namespace {

using nlohmann::json;

// 2024-05-01T14:03:07 UTC.
const auto kFixedTime = std::chrono::system_clock::from_time_t(1714572187);

// Leaves the rest at its defaults: an unsigned letter with no template, recipient, date-time or
// copies.
DocumentInputs inputs(std::optional<std::int32_t> patient, std::optional<std::int32_t> practitioner,
                      std::optional<std::string> text) {
  DocumentInputs out;
  out.patient_id = patient;
  out.practitioner_id = practitioner;
  out.text = std::move(text);
  return out;
}

// Runs all three steps as a caller would. The "refused: " prefix tells a from_json error apart
// from one raised while building or serializing.
std::expected<std::string, std::string> xml_of(const json& request) {
  auto parsed = UploadDocumentRequest::from_json(request);
  if (!parsed) return std::unexpected("refused: " + parsed.error());
  const runtime::FixedWallClock clock(kFixedTime);
  auto doc = parsed->into_document(clock);
  if (!doc) return std::unexpected(doc.error().message());
  auto xml = doc->to_xml();
  if (!xml) return std::unexpected(xml.error().message());
  return *xml;
}

// Whole strings are compared, so a change in element order, escaping or spacing fails the test
// even if the XML would mean the same.
TEST(UploadDocumentTest, RequestsBecomeOneLineDocuments) {
  // Cases without a date-time get the fixed clock's reading as local time, so their 14:03:07 holds
  // only while the zone is pinned.
  tavio::testing::ScopedTimeZone utc("UTC0");
  struct Case {
    json request;
    const char* xml;
  };
  // In order, the cases cover: a full letter with its keys shuffled; a consult whose letter-only
  // keys are dropped; a negative ID, a zero ID, a repeated copy recipient and a free-form date;
  // escaping, with null template and date-time treated as absent; and an empty date-time, which
  // counts as given and so is not replaced by the clock.
  const Case cases[] = {
      {json::parse(R"({"text":"Hi","patientId":12,"documentType":"Letter","practitionerId":3,
                       "signed":true,"recipientId":7,"ccRecipients":[4,5]})"),
       "<data><docType>Letter</docType><template/><signed>true</signed><ptid>12</ptid>"
       "<provid>3</provid><recipid>7</recipid><dateTime>2024-05-01T14:03:07</dateTime>"
       "<text>Hi</text><cc><id>4</id><id>5</id></cc></data>"},
      {json::parse(R"({"documentType":"Consult","patientId":12,"practitionerId":3,"text":"Hi",
                       "signed":true,"template":"T","recipientId":7,"ccRecipients":[4]})"),
       "<data><docType>Consult</docType><template/><signed>true</signed><ptid>12</ptid>"
       "<provid>3</provid><dateTime>2024-05-01T14:03:07</dateTime><text>Hi</text></data>"},
      {json::parse(R"({"documentType":"Letter","patientId":-1,"practitionerId":0,"text":"",
                       "template":"Referral","recipientId":null,"dateTime":"not a date",
                       "ccRecipients":[4,4]})"),
       "<data><docType>Letter</docType><template>Referral</template><signed>false</signed>"
       "<ptid>-1</ptid><provid>0</provid><dateTime>not a date</dateTime><text/>"
       "<cc><id>4</id><id>4</id></cc></data>"},
      {json::parse(R"({"documentType":"Letter","patientId":1,"practitionerId":2,
                       "text":"a<b & \"c\" 'd' &amp; e>\nf","template":null,"dateTime":null,
                       "ccRecipients":[]})"),
       "<data><docType>Letter</docType><template/><signed>false</signed><ptid>1</ptid>"
       "<provid>2</provid><dateTime>2024-05-01T14:03:07</dateTime>"
       "<text>a&lt;b &amp; \"c\" 'd' &amp;amp; e&gt;\nf</text></data>"},
      {json::parse(R"({"documentType":"Letter","patientId":1,"practitionerId":2,"text":"x",
                       "template":"","dateTime":"","ccRecipients":null})"),
       "<data><docType>Letter</docType><template/><signed>false</signed><ptid>1</ptid>"
       "<provid>2</provid><dateTime/><text>x</text></data>"},
  };
  for (const auto& c : cases) {
    auto xml = xml_of(c.request);
    // Must be an ASSERT: the next line dereferences the result, which holds no value after a
    // failure.
    ASSERT_TRUE(xml) << xml.error() << " for " << c.request.dump();
    EXPECT_EQ(*xml, c.xml) << c.request.dump();
  }
}

// Covers a non-object, a missing or wrongly cased tag, numbers of the wrong kind or range, and
// absent or null required values.
TEST(UploadDocumentTest, RefusedRequests) {
  // The range cases sit one step outside the limits, at 2147483648 and -2147483649, and the
  // accepted request at the end of the test sits exactly on them. 4294967296 would become 0 if it
  // were cut to 32 bits, so it shows that list elements are range-checked before the cast.
  const char* cases[] = {
      R"([])",
      R"({"patientId":1,"practitionerId":2,"text":"x"})",
      R"({"documentType":"letter","patientId":1,"practitionerId":2,"text":"x"})",
      R"({"documentType":"LETTER","patientId":1,"practitionerId":2,"text":"x"})",
      R"({"documentType":"Letter","patientId":12.0,"practitionerId":2,"text":"x"})",
      R"({"documentType":"Letter","patientId":"12","practitionerId":2,"text":"x"})",
      R"({"documentType":"Letter","patientId":2147483648,"practitionerId":2,"text":"x"})",
      R"({"documentType":"Letter","patientId":-2147483649,"practitionerId":2,"text":"x"})",
      R"({"documentType":"Letter","patientId":1,"text":"x"})",
      R"({"documentType":"Letter","patientId":1,"practitionerId":2})",
      R"({"documentType":"Letter","patientId":1,"practitionerId":2,"text":null})",
      R"({"documentType":"Consult","patientId":1,"practitionerId":2,"text":"x","signed":null})",
      R"({"documentType":"Letter","patientId":1,"practitionerId":2,"text":"x","signed":"true"})",
      R"({"documentType":"Letter","patientId":1,"practitionerId":2,"text":"x","recipientId":1.5})",
      R"({"documentType":"Letter","patientId":1,"practitionerId":2,"text":"x","template":3})",
      R"({"documentType":"Letter","patientId":1,"practitionerId":2,"text":"x","ccRecipients":4})",
      R"({"documentType":"Letter","patientId":1,"practitionerId":2,"text":"x",
          "ccRecipients":[4,"5"]})",
      R"({"documentType":"Letter","patientId":1,"practitionerId":2,"text":"x",
          "ccRecipients":[4294967296]})",
  };
  for (const char* text : cases) {
    // Only the refusal itself is checked here; the next test pins the wording.
    EXPECT_FALSE(UploadDocumentRequest::from_json(json::parse(text))) << text;
  }
  // The extremes of the range are accepted.
  EXPECT_TRUE(UploadDocumentRequest::from_json(json::parse(
      R"({"documentType":"Letter","patientId":-2147483648,"practitionerId":2147483647,
          "text":"x"})")));
}

// Several requests hold two faults, which fixes the reading order. With "text" null and "template"
// 3, the text is named, because shared fields are read before the letter's own; with "template" 3
// and "recipientId" 1.5, the template is named.
TEST(UploadDocumentTest, RefusalNamesTheFirstFaultyKeyAndWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"patientId":1,"practitionerId":2,"text":"x"})", R"(missing "documentType")"},
      {R"({"documentType":"Letter","patientId":"12","practitionerId":2,"text":"x"})",
       R"("patientId" must be a 32-bit integer)"},
      {R"({"documentType":"Consult","patientId":1,"text":"x","template":3})",
       R"(missing "practitionerId")"},
      {R"({"documentType":"Letter","patientId":1,"practitionerId":2,"text":null,"template":3})",
       R"(missing "text")"},
      {R"({"documentType":"Letter","patientId":1,"practitionerId":2,"text":7})",
       R"("text" must be a string)"},
      {R"({"documentType":"Letter","patientId":1,"practitionerId":2,"text":"x","signed":1})",
       R"("signed" must be a boolean)"},
      {R"({"documentType":"Letter","patientId":1,"practitionerId":2,"text":"x","template":3,
           "recipientId":1.5})",
       R"("template" must be a string)"},
      {R"({"documentType":"Letter","patientId":1,"practitionerId":2,"text":"x",
           "recipientId":1.5})",
       R"("recipientId" must be a 32-bit integer)"},
      {R"({"documentType":"Letter","patientId":1,"practitionerId":2,"text":"x",
           "ccRecipients":[4,"5"]})",
       R"("ccRecipients" must be a 32-bit integer)"},
  };
  // Messages are compared in full, so rewording one in document.cpp means changing it here too. A
  // bad list element is reported under the list's key, without its position.
  for (const auto& c : cases) {
    auto parsed = UploadDocumentRequest::from_json(json::parse(c.text));
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(UploadDocumentTest, NowIsTheLocalTimeInNineteenCharacters) {
  // The clock's text is local time: pin the zone for the test.
  tavio::testing::ScopedTimeZone utc("UTC0");
  EXPECT_EQ(local_date_time_text(kFixedTime), "2024-05-01T14:03:07");
  // The extra 999 milliseconds show that the time is cut to whole seconds, not rounded: the text
  // must still end in 07, not 08.
  const runtime::FixedWallClock clock(kFixedTime + std::chrono::milliseconds(999));
  auto doc = build_genie_document(inputs(1, 2, "x"), clock);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->date_time, "2024-05-01T14:03:07");
  // By default the builder reads the wall clock of the run time it runs on.
  runtime::Runtime rt(runtime::Runtime::Options{.virtual_time = true, .wall_start = kFixedTime});
  // Ten hours after 14:03:07 is 00:03:07 on the next day, so the expected text changes in both its
  // date and its time.
  rt.advance(std::chrono::hours(10));
  {
    // The inner block limits how long `entered` lives. The builder call inside it must see the
    // virtual clock, and the one after it must not.
    auto entered = rt.enter();
    auto later = build_genie_document(inputs(1, 2, "x"));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->date_time, "2024-05-02T00:03:07");
  }
  // Outside every run time, the machine's clock gives the same shape.
  auto now = build_genie_document(inputs(1, 2, "x"));
  ASSERT_TRUE(now);
  // The machine's clock cannot be predicted, so only the shape is checked: the date takes ten
  // characters, which puts the T at index 10, and the time takes eight more.
  EXPECT_EQ(now->date_time.size(), 19u);
  EXPECT_EQ(now->date_time[10], 'T');
}

TEST(DocumentBuilderTest, RequiredInputsAreCheckedInOrder) {
  struct Case {
    DocumentInputs inputs;
    const char* field;
  };
  // The first case lacks all three inputs and must name patient_id, which shows that the checks
  // run in a fixed order and stop at the first gap.
  const Case cases[] = {
      {inputs(std::nullopt, std::nullopt, std::nullopt), "patient_id"},
      {inputs(std::nullopt, 2, "x"), "patient_id"},
      {inputs(1, std::nullopt, "x"), "practitioner_id"},
      {inputs(1, 2, std::nullopt), "text"},
  };
  for (const auto& c : cases) {
    // The case is const, so the builder, which takes its inputs by value, works on a copy.
    auto doc = build_genie_document(c.inputs);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().field, c.field);
  }
  // Pins the full message that into_document passes on, with the prefix added by GenieError.
  auto error = GenieError::document_build(DocumentBuilderError{.field = "text"}.message());
  EXPECT_EQ(error.message(), "Document builder error: Missing required field: text");
  // An empty text is present, so it is not a missing field.
  EXPECT_TRUE(build_genie_document(inputs(1, 2, "")));
}

// The builder accepts these texts and only to_xml refuses them, so callers must handle errors from
// both.
TEST(DocumentBuilderTest, TextsXmlCannotCarryAreRefused) {
  // The three are a control character, bytes that are not valid UTF-8, and valid UTF-8 for a
  // character that XML excludes.
  const char* bad[] = {"a\x01z", "\xC3\x28", "\xEF\xBF\xBF"};
  for (const char* text : bad) {
    auto doc = build_genie_document(inputs(1, 2, text));
    ASSERT_TRUE(doc);
    auto xml = doc->to_xml();
    ASSERT_FALSE(xml);
    EXPECT_EQ(xml.error().kind(), GenieError::Kind::XmlSerialize);
  }
}

}  // namespace
}  // namespace tavio::genie

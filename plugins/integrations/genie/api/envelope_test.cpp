/*
 * Pins the exact text that the request writer, the envelope and the log masking produce, and which
 * replies the payload cut accepts or refuses. Most tests are tables: a row gives an input with its
 * expected bytes or error, and one loop at the end runs the rows. Requests start as records,
 * become an element in write_request_element, and that element is what strip_xml_declaration works
 * on. Masking and scrubbing run on bare fragments, since they must cope with text that is cut
 * short or not well formed.
 */
#include "plugins/integrations/genie/api/envelope.h"

#include <gtest/gtest.h>

#include "plugins/integrations/genie/api/xml_writer.h"
#include "plugins/integrations/genie/models/connection.h"

namespace tavio::genie {
namespace {

// Ends up in the xmlns attribute of the operation element. The expected strings below repeat it
// literally, so both must change together.
constexpr const char* kNs = "http://genie.test/ws";

// Whole strings are compared, so parameter order, the absence of white space and the self-closed
// form of empty values are all fixed here. Quotes are escaped in attributes only: the password
// p"w'd stays as it is in element text, while the namespace urn:a"b&c becomes urn:a&quot;b&amp;c.
// The last row shows an integer parameter written as decimal text.
TEST(RequestElementTest, WritesTheExactBytesOfEachRequest) {
  struct Case {
    RequestRecord record;
    const char* bytes;
  } cases[] = {
      {get_drs_request(kNs, "ID-1"),
       R"(<WS_PR_GetDrs xmlns="http://genie.test/ws"><s44D_vT_Sender/><s44D_vT_Password/>)"
       R"(<s44D_vConnectionID>ID-1</s44D_vConnectionID></WS_PR_GetDrs>)"},
      {get_version_request(kNs, "abc"),
       R"(<WS_PR_GetVersion xmlns="http://genie.test/ws"><s44D_vConnectionID>abc</s44D_vConnectionID></WS_PR_GetVersion>)"},
      {new_connection_request(kNs, "Dr <A&B>", "p\"w'd"),
       R"(<s44D_NewConnection xmlns="http://genie.test/ws"><s44D_vT_Sender>Dr &lt;A&amp;B&gt;</s44D_vT_Sender>)"
       R"(<s44D_vT_Password>p"w'd</s44D_vT_Password></s44D_NewConnection>)"},
      {close_connection_request(kNs, ""),
       R"(<s44D_CloseConnection xmlns="http://genie.test/ws"><s44D_vConnectionID/></s44D_CloseConnection>)"},
      {RequestRecord{"Op", "urn:a\"b&c", {{"s44D_vL_Count", std::int64_t{-42}}}},
       R"(<Op xmlns="urn:a&quot;b&amp;c"><s44D_vL_Count>-42</s44D_vL_Count></Op>)"},
  };
  for (const auto& c : cases) {
    auto written = write_request_element(c.record);
    // Must be fatal: the next line dereferences the result, which is not allowed when it holds an
    // error.
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, c.bytes);
  }
}

// None of these can be rescued by escaping. XML 1.0 excludes U+0001 and U+FFFF (bytes EF BF BF)
// even as character references, FF FE is not UTF-8, and a name may neither start with a digit nor
// contain a space. The writer has to fail with XmlSerialize rather than produce a broken request.
TEST(RequestElementTest, RefusesWhatXmlCannotCarry) {
  // The first sender is split into two literals because a hex escape takes in all hex digits that
  // follow it, and b is one.
  struct Case {
    RequestRecord record;
    const char* why;
  } cases[] = {
      {new_connection_request(kNs,
                              "a\x01"
                              "b",
                              "pw"),
       "control character"},
      {new_connection_request(kNs, "sender", "\xff\xfe"), "malformed UTF-8"},
      {new_connection_request(kNs, "a\xEF\xBF\xBF", "pw"), "noncharacter U+FFFF"},
      {RequestRecord{"1bad", kNs, {}}, "element name starting with a digit"},
      {RequestRecord{"Op", kNs, {{"a b", std::string("x")}}}, "parameter name with a space"},
  };
  for (const auto& c : cases) {
    auto written = write_request_element(c.record);
    ASSERT_FALSE(written) << c.why;
    EXPECT_EQ(written.error().kind(), GenieError::Kind::XmlSerialize) << c.why;
    // The writer's error must not carry the refused value (it may be a password).
    EXPECT_EQ(written.error().message().find("pw"), std::string::npos);
  }
}

// The match is byte for byte: a lower-case utf-8, single quotes or a second space between the
// attributes is enough to leave the text alone. In the first check the declaration stands both
// before and after the element, and both copies go.
TEST(EnvelopeTest, StripsOnlyTheExactDeclaration) {
  const std::string decl = R"(<?xml version="1.0" encoding="UTF-8"?>)";
  // Guards the literal itself: a typo in it would make the checks below test some other string.
  EXPECT_EQ(decl.size(), 38u);
  EXPECT_EQ(strip_xml_declaration(decl + "<a/>" + decl), "<a/>");
  for (const char* other : {R"(<?xml version="1.0" encoding="utf-8"?><a/>)",
                            R"(<?xml version='1.0' encoding='UTF-8'?><a/>)",
                            R"(<?xml version="1.0"  encoding="UTF-8"?><a/>)"}) {
    EXPECT_EQ(strip_xml_declaration(other), other);
  }
  // A parameter holding the declaration text reaches the strip escaped and survives it.
  auto written = write_request_element(new_connection_request(kNs, decl, "x"));
  ASSERT_TRUE(written);
  EXPECT_EQ(strip_xml_declaration(*written), *written);
}

// The envelope's own declaration says utf-8 in lower case, so it is not a form that
// strip_xml_declaration removes. The element goes in at 20 spaces, and no line break follows the
// last tag.
TEST(EnvelopeTest, WrapsInSixLinesWithFixedIndentation) {
  EXPECT_EQ(wrap_envelope("<Op/>"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "            <soap:Envelope "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
            "                <soap:Body>\n"
            "                    <Op/>\n"
            "                </soap:Body>\n"
            "            </soap:Envelope>");
}

// The rows show that the Body tag is matched as exact text, so one with an attribute is not found.
// A response with an opening and a closing tag but no children is a valid empty payload,
// <root></root>, whereas the self-closed <ns1:R/> counts as missing. Faults, HTML error pages and
// empty bodies all end in the same PayloadNotFound.
TEST(EnvelopeTest, ExtractsThePayloadOrReportsItMissing) {
  struct Case {
    const char* body;
    std::optional<std::string> payload;  // nothing: PayloadNotFound
  } cases[] = {
      {"<SOAP-ENV:Envelope><SOAP-ENV:Body><ns1:R xmlns:ns1=\"u\"><a>1</a><b>2</b></ns1:R>"
       "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
       "<root><a>1</a><b>2</b></root>"},
      {"<soap:Envelope><soap:Body>\n  <ns1:R>\n <a>1</a>\n </ns1:R></soap:Body></soap:Envelope>",
       "<root><a>1</a></root>"},
      // Both markers: the SOAP-ENV one wins, even when it comes second.
      {"<soap:Body><ns1:X><x/></ns1:X></soap:Body><SOAP-ENV:Body><ns1:R><y/></ns1:R>"
       "</SOAP-ENV:Body>",
       "<root><y/></root>"},
      // Children that use ns1 themselves are kept: the cut is at the last "</ns1:".
      {"<soap:Body><ns1:R><ns1:a>1</ns1:a></ns1:R></soap:Body>", "<root><ns1:a>1</ns1:a></root>"},
      {"<soap:Body><ns1:R></ns1:R></soap:Body>", "<root></root>"},
      // Unicode white space (here U+00A0 and U+3000) around the response is dropped.
      {"<soap:Body>\xC2\xA0<ns1:R>\xE3\x80\x80<a/>\xC2\xA0</ns1:R></soap:Body>",
       "<root><a/></root>"},
      {"<soap:Body><ns1:R/></soap:Body>", std::nullopt},
      {"<soap:Body xmlns:soap=\"x\"><ns1:R><a/></ns1:R></soap:Body>", std::nullopt},
      {"<soap:Fault><faultstring>boom</faultstring></soap:Fault>", std::nullopt},
      {"<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>x</faultcode></SOAP-ENV:Fault></SOAP-ENV:Body>",
       std::nullopt},
      {"", std::nullopt},
      {"<html><body><h1>404 Not Found</h1></body></html>", std::nullopt},
      {"<soap:Body>   ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto payload = extract_soap_payload(c.body);
    if (c.payload) {
      ASSERT_TRUE(payload) << c.body;
      EXPECT_EQ(*payload, *c.payload);
    } else {
      ASSERT_FALSE(payload) << c.body;
      EXPECT_EQ(payload.error().kind(), GenieError::Kind::PayloadNotFound);
    }
  }
}

// The name has to match the whole local name, so s44D_vConnectionIDs survives the masking of
// s44D_vConnectionID. Prefix, attributes and spaces inside the tags are kept byte for byte. Where
// the end of the opening tag cannot be found, everything after the name is hidden, which is why
// the last row ends in <s44D_vConnectionID*** without a closing bracket.
TEST(LogMaskTest, HidesElementContentsWhateverThePrefixOrAttributes) {
  struct Case {
    const char* text;
    const char* name;
    const char* masked;
  } cases[] = {
      {"<a><s44D_vT_Password>secret</s44D_vT_Password></a>", "s44D_vT_Password",
       "<a><s44D_vT_Password>***</s44D_vT_Password></a>"},
      {"<s44D_vConnectionID xsi:type=\"xsd:string\">C1</s44D_vConnectionID><x/>"
       "<s44D_vConnectionID>C2</s44D_vConnectionID>",
       "s44D_vConnectionID",
       "<s44D_vConnectionID xsi:type=\"xsd:string\">***</s44D_vConnectionID><x/>"
       "<s44D_vConnectionID>***</s44D_vConnectionID>"},
      {"<ns1:s44D_vConnectionID>C</ns1:s44D_vConnectionID>", "s44D_vConnectionID",
       "<ns1:s44D_vConnectionID>***</ns1:s44D_vConnectionID>"},
      {"<s44D_vT_Password/><s44D_vConnectionIDs>keep</s44D_vConnectionIDs>", "s44D_vT_Password",
       "<s44D_vT_Password/><s44D_vConnectionIDs>keep</s44D_vConnectionIDs>"},
      {"<s44D_vConnectionIDs>keep</s44D_vConnectionIDs>", "s44D_vConnectionID",
       "<s44D_vConnectionIDs>keep</s44D_vConnectionIDs>"},
      // A body cut off inside the element hides the rest rather than leak it.
      {"<s44D_vConnectionID>C-cut-off", "s44D_vConnectionID", "<s44D_vConnectionID>***"},
      // An attribute value is no end of the tag, whatever it holds.
      {"<s44D_vConnectionID a=\"/>\">ID-NEW</s44D_vConnectionID>", "s44D_vConnectionID",
       "<s44D_vConnectionID a=\"/>\">***</s44D_vConnectionID>"},
      {"<s44D_vConnectionID a='>'>ID-NEW</s44D_vConnectionID><b>keep</b>", "s44D_vConnectionID",
       "<s44D_vConnectionID a='>'>***</s44D_vConnectionID><b>keep</b>"},
      // Markup inside the element goes with it; a comment or CDATA cannot fake its end.
      {"<s44D_vConnectionID><!-- </s44D_vConnectionID> -->ID<![CDATA[</s44D_vConnectionID>]]>"
       "<i>ID</i></s44D_vConnectionID>",
       "s44D_vConnectionID", "<s44D_vConnectionID>***</s44D_vConnectionID>"},
      {"<!-- <s44D_vConnectionID/> --><s44D_vConnectionID >ID</s44D_vConnectionID >",
       "s44D_vConnectionID",
       "<!-- <s44D_vConnectionID/> --><s44D_vConnectionID >***</s44D_vConnectionID >"},
      {"<x/><s44D_vConnectionID a=\"unterminated>ID", "s44D_vConnectionID",
       "<x/><s44D_vConnectionID***"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_element_contents(c.text, c.name), c.masked);
}

// The empty string in the first list must be skipped, since it would match at every position.
TEST(LogMaskTest, ScrubsSecretsAsGivenAndEscaped) {
  EXPECT_EQ(scrub_literals("fault: bad pass a<b for id XY", {"a<b", "XY", ""}),
            "fault: bad pass *** for id ***");
  EXPECT_EQ(scrub_literals("<f>a&lt;b</f>", {"a<b"}), "<f>***</f>");
  // The secret is given plain while the text holds it with &apos; and &quot;, so the escaped form
  // searched for must cover both kinds of quote.
  EXPECT_EQ(scrub_literals("<f>it&apos;s &quot;x&quot;</f>", {"it's \"x\""}), "<f>***</f>");
}

// One input goes through all three modes. They agree on &, < and >; the double quote changes in
// attribute and all_quotes, the single quote in all_quotes only. The bytes C3 A9, one non-ASCII
// character, pass through and do not become a numeric reference.
TEST(XmlEscapeTest, EachModeReplacesItsOwnCharactersOnly) {
  struct Case {
    XmlEscape what;
    const char* escaped;
  } cases[] = {
      {XmlEscape::element_text, "a&amp;b&lt;c&gt;d\"e'f\xC3\xA9"},
      {XmlEscape::attribute, "a&amp;b&lt;c&gt;d&quot;e'f\xC3\xA9"},
      {XmlEscape::all_quotes, "a&amp;b&lt;c&gt;d&quot;e&apos;f\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_xml("a&b<c>d\"e'f\xC3\xA9", c.what), c.escaped);
  }
  // Text that is already escaped gets escaped again, so a value must pass through here exactly
  // once.
  EXPECT_EQ(escape_element_text("&amp;"), "&amp;amp;");
}

// A status without a known reason still keeps its number in front, as 599 shows.
TEST(StatusLineTest, NamesTheReasonOrSaysUnknown) {
  EXPECT_EQ(status_line(200), "200 OK");
  EXPECT_EQ(status_line(500), "500 Internal Server Error");
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace tavio::genie

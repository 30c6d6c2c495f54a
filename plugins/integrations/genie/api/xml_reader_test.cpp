/*
 * Tests the strict XML reading layer, partly through the response readers of the connection model
 * and partly on XmlDocument, RecordReader and the number parsers directly. Most tests loop over a
 * table in which an empty optional stands for a refusal. Each failing row prints its input. Where
 * a result is dereferenced, an ASSERT comes first, so a failed read ends the test with a message.
 */
#include "plugins/integrations/genie/api/xml_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "plugins/integrations/genie/models/connection.h"
#include "testing/time_bounds.h"

namespace tavio::genie {
namespace {

// The id stands before the error code, an unknown element with nested content comes first, and
// both values carry white space. The "+0" also covers the explicit plus sign.
TEST(XmlReaderTest, ReadsFieldsInAnyOrderSkippingOthers) {
  auto r = read_new_connection_response(
      "<root><junk a=\"1\"><deep>x</deep></junk><s44D_vConnectionID>\n  C-9 \t"
      "</s44D_vConnectionID><s44D_vL_Error> +0 </s44D_vL_Error></root>");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->error, 0);
  EXPECT_EQ(r->connection_id, "C-9");
}

TEST(XmlReaderTest, TextDecodingAndItsFailures) {
  // The refused references 0, D800 and 110000 lie outside the characters XML allows: NUL, a
  // surrogate and a value above U+10FFFF. An empty or blank element is an empty text, not a
  // missing one.
  struct Case {
    const char* inner;  // content of the s44D_vConnectionID element
    std::optional<std::string> text;
  } cases[] = {
      {"O&apos;Brien &amp; &lt;Co&gt; &quot;x&quot;", "O'Brien & <Co> \"x\""},
      {"&#65;&#x42;&#x1F600;", "AB\xF0\x9F\x98\x80"},
      {"<![CDATA[a&b<c>]]>", "a&b<c>"},
      {"a<!-- note -->b", "ab"},
      {"", ""},
      {"   ", ""},
      {"&nbsp;", std::nullopt},
      {"&unknown;", std::nullopt},
      {"a & b", std::nullopt},
      {"&#0;", std::nullopt},
      {"&#xD800;", std::nullopt},
      {"&#x110000;", std::nullopt},
      {"<b>nested</b>", std::nullopt},
  };
  for (const auto& c : cases) {
    // The error field is valid in each payload, so a failure can only come from the text under
    // test.
    auto payload = std::string("<root><s44D_vL_Error>0</s44D_vL_Error><s44D_vConnectionID>") +
                   c.inner + "</s44D_vConnectionID></root>";
    auto r = read_new_connection_response(payload);
    if (c.text) {
      ASSERT_TRUE(r) << c.inner << ": " << r.error();
      EXPECT_EQ(r->connection_id, *c.text);
    } else {
      EXPECT_FALSE(r) << c.inner;
    }
  }
}

TEST(XmlReaderTest, StructuralFailures) {
  // A null error means that the payload must fail but the wording isn't checked. An attribute with
  // the field's name doesn't count as the field, a nil field reports as missing, and an empty
  // number element is invalid, not missing.
  struct Case {
    const char* payload;
    const char* error;
  } cases[] = {
      {"<root><s44D_vL_Error>0</s44D_vL_Error></root>", "missing field `s44D_vConnectionID`"},
      {"<root><s44D_vL_Error>-9980</s44D_vL_Error></root>", "missing field `s44D_vConnectionID`"},
      {"<root s44D_vConnectionID=\"C\"><s44D_vL_Error>0</s44D_vL_Error></root>",
       "missing field `s44D_vConnectionID`"},
      {"<root><s44D_vL_Error>0</s44D_vL_Error><s44D_vConnectionID>a</s44D_vConnectionID>"
       "<s44D_vConnectionID>b</s44D_vConnectionID></root>",
       "duplicate field `s44D_vConnectionID`"},
      {"<root><s44D_vL_Error></s44D_vL_Error><s44D_vConnectionID>a</s44D_vConnectionID></root>",
       "invalid 32-bit integer in field `s44D_vL_Error`"},
      {"<root xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><s44D_vL_Error>0"
       "</s44D_vL_Error><s44D_vConnectionID xsi:nil=\"true\">C</s44D_vConnectionID></root>",
       "missing field `s44D_vConnectionID`"},
      {"<root><a></root>", nullptr},
      {"", "No document element found at offset 0"},
      {"<!-- only a comment -->", nullptr},
      {"<a/>trailing text", nullptr},
      {"<a/><b/>", "more than one root element"},
  };
  for (const auto& c : cases) {
    auto r = read_new_connection_response(c.payload);
    ASSERT_FALSE(r) << c.payload;
    if (c.error != nullptr) {
      EXPECT_EQ(r.error(), c.error) << c.payload;
    }
  }
}

TEST(XmlReaderTest, IntegersAreStrict32BitDecimal) {
  // The accepted bounds are the ends of the 32-bit range, and one step past either is refused. The
  // last row starts with a no-break space, which isn't XML white space and so isn't trimmed.
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"007", 7},
      {"-3", -3},
      {"+12", 12},
      {" \r\n\t5\n", 5},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"3.0", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"\xC2\xA0"
       "1",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_i32(c.text), c.value) << c.text;
}

TEST(XmlReaderTest, FloatsReadAsThirtyTwoBit) {
  struct Case {
    const char* text;
    std::optional<float> value;
  } cases[] = {
      {"\n  19.3\n", 19.3f}, {"20", 20.0f},      {"-1.5", -1.5f},         {"+2.25", 2.25f},
      {"abc", std::nullopt}, {"", std::nullopt}, {"1.2.3", std::nullopt}, {"19,3", std::nullopt},
      {".5", 0.5f},          {"-.5", -0.5f},     {"1e3", 1000.0f},
      // Not numbers a server sends: the standard parser would take them.
      {"nan", std::nullopt}, {"NaN", std::nullopt}, {"-nan", std::nullopt}, {"inf", std::nullopt},
      {"+inf", std::nullopt}, {"-INF", std::nullopt}, {"infinity", std::nullopt},
      {"-", std::nullopt},
  };
  // Exact comparison works because the text and the literal round to the same 32-bit float.
  for (const auto& c : cases) EXPECT_EQ(parse_f32(c.text), c.value) << c.text;
}

TEST(XmlReaderTest, NilAbsentAndEmptyOptionalFields) {
  // The prefixes are i and o, not the usual xsi, so only a check of the namespace can pass. Field
  // d has a nil attribute from another namespace and must keep its text.
  auto doc = XmlDocument::parse(
      "<root xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:o=\"urn:other\">"
      "<a i:nil=\"true\">x</a><b i:nil=\"1\"/><c i:nil=\"false\">kept</c><d o:nil=\"true\">"
      "other-ns</d><e/><n i:nil=\"true\"/><m></m></root>");
  ASSERT_TRUE(doc) << doc.error();
  RecordReader fields(doc->root());
  // The content "x" is ignored, because nil wins over text. value() throws if the read failed, so
  // an error can't pass for an empty optional.
  EXPECT_EQ(fields.optional_text("a").value(), std::nullopt);
  EXPECT_EQ(fields.optional_text("b").value(), std::nullopt);
  EXPECT_EQ(fields.optional_text("c").value(), "kept");
  EXPECT_EQ(fields.optional_text("d").value(), "other-ns");
  // An empty element without nil is an empty string, whereas an absent one is no value.
  EXPECT_EQ(fields.optional_text("e").value(), "");
  EXPECT_EQ(fields.optional_text("absent").value(), std::nullopt);
  EXPECT_EQ(fields.optional_i32("n").value(), std::nullopt);
  // As an integer the same emptiness is an error; n is empty too, but its nil mark makes it no
  // value.
  EXPECT_FALSE(fields.optional_i32("m"));     // empty integer
  EXPECT_FALSE(fields.optional_record("e"));  // empty record
  EXPECT_EQ(fields.optional_record("n").value(), std::nullopt);
}

TEST(XmlReaderTest, OnlyOneRootElementAndNothingElse) {
  using namespace std::string_literals;
  // The text is a std::string, and the rows with a NUL use the s suffix; a plain char pointer
  // would end at the NUL and drop the part under test. In both rows four bytes precede it, hence
  // offset 4.
  struct Case {
    std::string text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"junk<a/>junk", "text outside the root element"},
      {"<a/>junk", "text outside the root element"},
      {"junk<a/>", "text outside the root element"},
      {"<a/><![CDATA[x]]>", "text outside the root element"},
      {"<a/>\0junk"s, "NUL byte at offset 4"},
      {"<a>x\0</a>"s, "NUL byte at offset 4"},
      {"<a/><b/>", "more than one root element"},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- c -->\n<a>x</a>\n", nullptr},
  };
  for (const auto& c : cases) {
    auto doc = XmlDocument::parse(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(doc) << c.text << ": " << doc.error();
    } else {
      ASSERT_FALSE(doc) << c.text;
      EXPECT_EQ(doc.error(), c.error) << c.text;
    }
  }
}

TEST(XmlReaderTest, NilCheckIsLinearInTheNumberOfAttributes) {
  std::string xml = "<root xmlns:p=\"urn:other\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><f";
  // That is 65536 attributes that look like nil but belong to another namespace, so each one has
  // to be looked up before the real one at the end. pugixml accepts the repeated name.
  constexpr int kAttributes = 64 * 1024;
  for (int i = 0; i < kAttributes; ++i) xml += " p:nil=\"true\"";
  xml += " i:nil=\"true\">x</f></root>";
  auto doc = XmlDocument::parse(xml);
  ASSERT_TRUE(doc) << doc.error();
  // The clock starts after the parse, so only the field read is measured.
  auto start = tavio::testing::thread_cpu_time();
  auto field = RecordReader(doc->root()).optional_text("f");
  auto took = tavio::testing::thread_cpu_time() - start;
  ASSERT_TRUE(field);
  EXPECT_EQ(*field, std::nullopt);  // the last attribute, in the right namespace, makes it nil
  // A namespace lookup per attribute took about 16 s here.
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(XmlReaderTest, ListItemsMustStandTogether) {
  // An absent item gives a count of 0 and a comment between items doesn't split them; another
  // element between them does, while elements before or after the run are harmless.
  struct Case {
    const char* xml;
    std::optional<std::size_t> count;
  } cases[] = {
      {"<r><x/><i>1</i><i>2</i><i>3</i><y/></r>", 3},
      {"<r><y/></r>", 0},
      {"<r><i>1</i><!-- c --><i>2</i></r>", 2},
      {"<r><i>1</i><y/><i>2</i></r>", std::nullopt},
  };
  for (const auto& c : cases) {
    auto doc = XmlDocument::parse(c.xml);
    ASSERT_TRUE(doc);
    auto items = RecordReader(doc->root()).list("i");
    if (c.count) {
      ASSERT_TRUE(items) << c.xml;
      EXPECT_EQ(items->size(), *c.count);
    } else {
      EXPECT_FALSE(items) << c.xml;
    }
  }
}

TEST(XmlReaderTest, ErrorsNameFieldsNotValues) {
  // The value stands where a number is expected. The exact match on the message proves that it
  // isn't quoted there.
  auto r = read_get_version_response(
      "<root><s44D_vR_Version>Jane-Citizen-1970</s44D_vR_Version><s44D_vL_Error>0"
      "</s44D_vL_Error></root>");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid number in field `s44D_vR_Version`");
}

}  // namespace
}  // namespace tavio::genie

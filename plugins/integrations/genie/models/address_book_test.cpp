/*
 * Checks the address book reader and the JSON form together, by comparing exact dumps, and then
 * the documents the reader must refuse. The samples are small inline XML strings, so no server is
 * involved.
 */
#include "plugins/integrations/genie/models/address_book.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavio::genie {
namespace {

constexpr const char* kXsi = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

// The first contact holds decoys: the attribute `id="5"`, and elements named `postcode` and
// `lastName`, none of which may reach the result. Its real ID is the element's 42 with the blanks
// trimmed off.
TEST(AddressBookDocumentTest, ContactsWithRenamedKeysAndNulls) {
  auto xml = std::string("<drs ") + kXsi +
             "><dr id=\"5\"><id> 42 </id><surname> O&apos;Brien </surname>"
             "<firstname></firstname><clinic xsi:nil=\"true\">ignored</clinic><street1/>"
             "<code>3000</code><postcode>9999</postcode><lastName>X</lastName>"
             "<specialty>Cardiology</specialty></dr>"
             "<dr><id>7</id><prefix>Dr</prefix><surname>Lee</surname><firstname>Ann</firstname>"
             "<clinic/><street2>Level 2</street2><suburb>Carlton</suburb><state>VIC</state></dr>"
             "<other/></drs>";
  auto contacts = read_address_book_document(xml);
  ASSERT_TRUE(contacts) << contacts.error();
  ASSERT_EQ(contacts->size(), 2u);
  // The three ways to be empty differ: a nil `clinic` is null although it has text, `<street1/>`
  // is an empty string, and the missing `street2` is null.
  EXPECT_EQ(to_json((*contacts)[0]).dump(),
            R"({"id":42,"prefix":null,"lastName":"O'Brien","firstName":"","clinic":null,)"
            R"("street1":"","street2":null,"suburb":null,"state":null,"postcode":"3000",)"
            R"("specialty":"Cardiology"})");
  EXPECT_EQ(to_json((*contacts)[1]).dump(),
            R"({"id":7,"prefix":"Dr","lastName":"Lee","firstName":"Ann","clinic":"",)"
            R"("street1":null,"street2":"Level 2","suburb":"Carlton","state":"VIC",)"
            R"("postcode":null,"specialty":null})");
}

TEST(AddressBookDocumentTest, RunsAndFailures) {
  // The smallest contact that can be read: just the three required fields.
  const std::string ok = "<dr><id>1</id><surname>A</surname><firstname>B</firstname></dr>";
  auto three = read_address_book_document("<drs>" + ok + ok + ok + "<x/></drs>");
  ASSERT_TRUE(three);
  EXPECT_EQ(three->size(), 3u);
  // A root without any `dr` is an empty list, not an error.
  auto none = read_address_book_document("<drs><x/></drs>");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  struct Case {
    std::string xml;
    std::string reason;  // a word of the reader's error text
  };
  // In the first case `<x/>` stands between two `dr` elements and breaks their run, which is
  // refused, whereas the `<x/>` after the last one above is accepted. The others lack a required
  // field, give the ID only as an attribute, hold `4a` as a number or repeat `state`.
  const Case bad[] = {
      {"<drs>" + ok + ok + "<x/>" + ok + "</drs>", "split"},
      {"<drs>" + ok + "<dr><id>2</id><surname>A</surname></dr></drs>", "firstname"},
      {"<drs><dr id=\"3\"><surname>A</surname><firstname>B</firstname></dr></drs>", "id"},
      // The first required field missing is the one named.
      {"<drs><dr><firstname>B</firstname></dr></drs>", "id"},
      {"<drs><dr><id>1</id><firstname>B</firstname></dr></drs>", "surname"},
      {"<drs><dr><id>4a</id><surname>A</surname><firstname>B</firstname></dr></drs>", "id"},
      {"<drs><dr><id>1</id><surname>A</surname><firstname>B</firstname><state>x</state>"
       "<state>y</state></dr></drs>",
       "state"},
      {"", "document"},
  };
  for (const auto& c : bad) {
    auto result = read_address_book_document(c.xml);
    ASSERT_FALSE(result) << c.xml;
    // Only a word is searched for, so the error's wording may change as long as it still names the
    // field or cause.
    EXPECT_NE(result.error().find(c.reason), std::string::npos) << result.error();
  }
}

}  // namespace
}  // namespace tavio::genie

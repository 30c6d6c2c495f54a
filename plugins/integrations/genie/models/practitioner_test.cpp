#include "plugins/integrations/genie/models/practitioner.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavio::genie {
namespace {

TEST(PractitionerDocumentTest, ReadsEveryChildOfTheRootWhateverItsName) {
  auto list = read_practitioner_document(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><drs kind=\"x\">"
      "<dr id=\"99\"><surname> Smith </surname><id>007</id><firstname>Ann</firstname>"
      "<extra>e</extra></dr>"
      "<doctor><id>-3</id><firstname></firstname><surname>O&apos;Neil</surname></doctor>"
      "<x><id>12</id><firstname>Bo</firstname><surname>Li</surname></x></drs>");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list,
            (std::vector<Practitioner>{{7, "Ann", "Smith"}, {-3, "", "O'Neil"}, {12, "Bo", "Li"}}));
  EXPECT_EQ(to_json((*list)[1]).dump(), R"({"id":-3,"firstName":"","lastName":"O'Neil"})");
}

TEST(PractitionerDocumentTest, EmptyRootGivesEmptyList) {
  auto list = read_practitioner_document("<drs/>");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST(PractitionerDocumentTest, OneBadPractitionerFailsTheDocument) {
  const char* cases[] = {
      "<drs><dr><id>1</id><firstname>A</firstname></dr></drs>",                     // no surname
      "<drs><dr id=\"1\"><firstname>A</firstname><surname>B</surname></dr></drs>",  // attr id
      "<drs><dr><id>3.0</id><firstname>A</firstname><surname>B</surname></dr></drs>",
      "<drs><dr><id>4294967296</id><firstname>A</firstname><surname>B</surname></dr></drs>",
      "<drs><dr><id></id><firstname>A</firstname><surname>B</surname></dr></drs>",
      "<drs><dr><id>1</id><id>2</id><firstname>A</firstname><surname>B</surname></dr></drs>",
      "",
      "not xml",
  };
  for (const char* xml : cases) EXPECT_FALSE(read_practitioner_document(xml)) << xml;
}

}  // namespace
}  // namespace tavio::genie

/*
 * Tests the pairing of appointment types with their counts, the slot reader, and the JSON form of
 * both records. Tables of small XML strings carry the edge cases, and a failing row prints its
 * document.
 */
#include "plugins/integrations/genie/models/appointment.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavio::genie {
namespace {

// An unreadable document marks the test as failed but yields an empty list, so the remaining rows
// still run.
std::vector<AppointmentType> types_of(std::string_view xml) {
  auto result = read_appointment_types_document(xml);
  EXPECT_TRUE(result) << result.error();
  return result ? result->into_appointment_types() : std::vector<AppointmentType>{};
}

TEST(AppointmentTypesTest, CountsPairWithTheTypeBeforeThem) {
  struct Case {
    const char* xml;
    std::vector<AppointmentType> expected;
  };
  // In the second row A takes 2, the 3 has no type left, B is replaced by C before any count, and
  // D ends without one. The third row drops a leading count and trims blanks around the name and
  // -7. In the last, an empty name still counts as a name and takes the 5.
  const Case cases[] = {
      {"<types/>", {}},
      {"<t a=\"1\"><type>A</type><num_cells>2</num_cells><num_cells>3</num_cells>"
       "<type>B</type><type>C</type><num_cells>1</num_cells><type>D</type></t>",
       {{"A", 2}, {"C", 1}}},
      {"<t><num_cells>4</num_cells><type> Long &amp; short </type><num_cells>\n -7 \n</num_cells>"
       "</t>",
       {{"Long & short", -7}}},
      {"<t><type></type><num_cells>+5</num_cells></t>", {{"", 5}}},
  };
  for (const auto& c : cases) EXPECT_EQ(types_of(c.xml), c.expected) << c.xml;
}

TEST(AppointmentTypesTest, UnreadableTypeDocuments) {
  // The number 2147483648 is one more than a 32-bit integer holds, and `&bogus;` is not an entity
  // XML predefines.
  const char* cases[] = {
      "",
      "<t><type>A</type><other/><num_cells>1</num_cells></t>",  // an element of another name
      "<t><type>A</type><num_cells></num_cells></t>",           // empty count
      "<t><type>A</type><num_cells>1.5</num_cells></t>",
      "<t><type>A</type><num_cells>2147483648</num_cells></t>",
      "<t><type>A &bogus;</type></t>",
  };
  for (const char* xml : cases) EXPECT_FALSE(read_appointment_types_document(xml)) << xml;
}

TEST(AppointmentSlotsTest, SlotDocuments) {
  // The fields of a slot may come in any order, with unknown ones such as `x` among them. The
  // element's 31 wins over the attribute's 9, and a negative ID, an empty time and a zero duration
  // are all accepted.
  auto slots = read_appointment_slots_document(
      "<slots><note/><appt id=\"9\"><x>1</x><dateTime>2024-05-01 09:00</dateTime>"
      "<duration>\n  15 \n</duration><id>31</id></appt>"
      "<appt><id>-2</id><dateTime></dateTime><duration>0</duration></appt><tail/></slots>");
  ASSERT_TRUE(slots) << slots.error();
  EXPECT_EQ(*slots, (std::vector<AppointmentSlot>{{31, "2024-05-01 09:00", 15}, {-2, "", 0}}));
  EXPECT_EQ(to_json((*slots)[0]).dump(),
            R"({"id":31,"dateTime":"2024-05-01 09:00","duration":15})");
  EXPECT_EQ(to_json(AppointmentType{"A", 2}).dump(), R"({"name":"A","numSlots":2})");

  auto none = read_appointment_slots_document("<slots><other/></slots>");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // In turn: the ID only as an attribute, no `dateTime`, a blank inside a number, a repeated `id`,
  // and a run of `appt` elements broken by `<x/>`.
  const char* bad[] = {
      "<s><appt id=\"1\"><dateTime>d</dateTime><duration>1</duration></appt></s>",
      "<s><appt><id>1</id><duration>1</duration></appt></s>",
      "<s><appt><id>1</id><dateTime>d</dateTime><duration>1 5</duration></appt></s>",
      "<s><appt><id>1</id><id>1</id><dateTime>d</dateTime><duration>1</duration></appt></s>",
      "<s><appt><id>1</id><dateTime>d</dateTime><duration>1</duration></appt><x/>"
      "<appt><id>2</id><dateTime>d</dateTime><duration>1</duration></appt></s>",
  };
  for (const char* xml : bad) EXPECT_FALSE(read_appointment_slots_document(xml)) << xml;
}

}  // namespace
}  // namespace tavio::genie

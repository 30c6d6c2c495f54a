#include "plugins/integrations/genie/models/patient.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavio::genie {
namespace {

constexpr const char* kPatientTestXsi = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

std::string patients(std::string_view inner) {
  return "<patients" + std::string(kPatientTestXsi) + ">" + std::string(inner) + "</patients>";
}

constexpr std::string_view kRequired =
    "<ptid>11</ptid><surname>Doe</surname><firstname>Jo</firstname><dob>1980-02-03</dob>";

std::string patient(std::string_view extra) {
  return "<patient>" + std::string(kRequired) + std::string(extra) + "</patient>";
}

nlohmann::ordered_json first_patient_json(std::string_view extra) {
  auto list = read_patients_document(patients(patient(extra)));
  EXPECT_TRUE(list) << list.error();
  if (!list || list->empty()) return nullptr;
  return to_json(PatientDto::from_patient(list->front()));
}

TEST(PatientDocumentTest, UiFormHasEveryKeyInOrder) {
  auto json = first_patient_json(
      "<providerid> 12 </providerid><prefix>Ms</prefix><unknown a=\"b\"><x/></unknown>"
      "<usualGP><id>5</id><surname>Gp</surname><firstname>Al</firstname></usualGP>"
      "<referrers><referrer><id>8</id><title>Prof</title><surname>R1</surname>"
      "<firstname>F1</firstname></referrer>"
      "<referrer><id>9</id><surname>R2</surname><firstname>F2</firstname></referrer><note/>"
      "</referrers>");
  EXPECT_EQ(json.dump(),
            R"({"patientId":11,"lastName":"Doe","firstName":"Jo","middleName":null,)"
            R"("prefix":"Ms","dateOfBirth":"1980-02-03","practitionerId":12,)"
            R"("usualGp":{"gpId":5,"title":null,"lastName":"Gp","firstName":"Al"},)"
            R"("referrers":[{"referrerId":8,"title":"Prof","lastName":"R1","firstName":"F1"},)"
            R"({"referrerId":9,"title":null,"lastName":"R2","firstName":"F2"}]})");
}

TEST(PatientDocumentTest, AbsentNilAndEmptyOptionalChildren) {
  struct Case {
    std::string extra;
    const char* key;
    nlohmann::ordered_json expected;
  };
  const Case cases[] = {
      {"", "middleName", nullptr},
      {"<middlename/>", "middleName", ""},
      {"<middlename xsi:nil=\"true\">x</middlename>", "middleName", nullptr},
      {"<middlename xsi:nil=\"1\"/>", "middleName", nullptr},
      {"<middlename xsi:nil=\"false\">Kay</middlename>", "middleName", "Kay"},
      {"", "referrers", nlohmann::ordered_json::array()},
      {"<referrers/>", "referrers", nlohmann::ordered_json::array()},
      {"<referrers xsi:nil=\"true\"/>", "referrers", nlohmann::ordered_json::array()},
      {"", "usualGp", nullptr},
      {"<usualGP xsi:nil=\"true\"/>", "usualGp", nullptr},
      {"", "practitionerId", nullptr},
      {"<providerid xsi:nil=\"true\"/>", "practitionerId", nullptr},
  };
  for (const auto& c : cases) {
    auto json = first_patient_json(c.extra);
    EXPECT_EQ(json[c.key], c.expected) << c.extra;
  }
}

TEST(PatientDocumentTest, UnreadablePatientDocuments) {
  const std::string ok = patient("");
  const std::string cases[] = {
      "",
      "not xml",
      patients(patient("<usualGP></usualGP>")),
      patients(patient("<providerid></providerid>")),
      patients(patient("<providerid>1x</providerid>")),
      patients(patient("<usualGP><surname>S</surname><firstname>F</firstname></usualGP>")),
      patients(patient("<referrers><referrer><id>1</id><surname>S</surname></referrer>"
                       "</referrers>")),
      patients(patient("<referrers><referrer><id>1</id><surname>S</surname><firstname>F"
                       "</firstname></referrer><x/><referrer><id>2</id><surname>S</surname>"
                       "<firstname>F</firstname></referrer></referrers>")),
      patients(patient("<prefix>a</prefix><prefix>b</prefix>")),
      patients("<patient><ptid>1</ptid><surname>S</surname><firstname>F</firstname></patient>"),
      patients(ok + "<x/>" + ok),
  };
  for (const auto& xml : cases) EXPECT_FALSE(read_patients_document(xml)) << xml;

  auto three = read_patients_document(patients(ok + ok + ok + "<x/>"));
  ASSERT_TRUE(three);
  EXPECT_EQ(three->size(), 3u);
  auto none = read_patients_document("<patients><x/></patients>");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

constexpr std::string_view kApptRequired =
    "<id>\n 70 \n</id><dateTime>2024-05-01 10:00</dateTime><ptid>11</ptid><surname>Doe</surname>"
    "<firstname>Jo</firstname><dob>1980-02-03</dob>";

std::string appts(std::string_view inner) {
  return "<appts" + std::string(kPatientTestXsi) + ">" + std::string(inner) + "</appts>";
}

TEST(PatientsForDayDocumentTest, UiFormHasFifteenKeysInOrder) {
  auto list = read_patients_for_day_document(appts(
      "<appt>" + std::string(kApptRequired) +
      "<middlename/><medicareno>2953</medicareno><last_seen>2024-01-01</last_seen>"
      "<providerid xsi:nil=\"true\"/><odd>1</odd></appt>"
      "<appt><id>71</id><dateTime/><ptid>12</ptid><surname>B</surname><firstname>C</firstname>"
      "<dob/><referrers/><usualGP><id>3</id><title>Dr</title><surname>G</surname>"
      "<firstname>H</firstname></usualGP><providerid>4</providerid></appt>"));
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(to_json(PatientAppointmentDto::from_appointment((*list)[0])).dump(),
            R"({"appointmentId":70,"dateTime":"2024-05-01 10:00","patientId":11,)"
            R"("lastName":"Doe","firstName":"Jo","middleName":"","prefix":null,)"
            R"("dateOfBirth":"1980-02-03","medicareNumber":"2953","medicareReference":null,)"
            R"("lastUpdated":null,"lastSeen":"2024-01-01","practitionerId":null,)"
            R"("usualGp":null,"referrers":[]})");
  EXPECT_EQ(to_json(PatientAppointmentDto::from_appointment((*list)[1])).dump(),
            R"({"appointmentId":71,"dateTime":"","patientId":12,"lastName":"B",)"
            R"("firstName":"C","middleName":null,"prefix":null,"dateOfBirth":"",)"
            R"("medicareNumber":null,"medicareReference":null,"lastUpdated":null,)"
            R"("lastSeen":null,"practitionerId":4,)"
            R"("usualGp":{"gpId":3,"title":"Dr","lastName":"G","firstName":"H"},"referrers":[]})");
}

TEST(PatientsForDayDocumentTest, UnreadableDayDocuments) {
  const std::string ok = "<appt>" + std::string(kApptRequired) + "</appt>";
  const std::string cases[] = {
      "",
      appts("<appt>" + std::string(kApptRequired) + "<providerid/></appt>"),
      appts("<appt><id>x</id><dateTime/><ptid>1</ptid><surname/><firstname/><dob/></appt>"),
      appts("<appt><id>1</id><ptid>1</ptid><surname/><firstname/><dob/></appt>"),
      appts("<appt>" + std::string(kApptRequired) + "<usualGP/></appt>"),
      appts(ok + "<x/>" + ok),
  };
  for (const auto& xml : cases) EXPECT_FALSE(read_patients_for_day_document(xml)) << xml;
}

}  // namespace
}  // namespace tavio::genie

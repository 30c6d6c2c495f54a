/*
 * Runs a table of paths through redacted_file_name and compares the text that each one yields.
 */
#include "base/redacted_file_name.h"

#include <gtest/gtest.h>

namespace tavio {
namespace {

TEST(RedactedFileName, KeepsOnlyAShortAlphanumericExtension) {
  using namespace std::string_literals;
  struct Case {
    // A std::string rather than a pointer, so that a row can hold a NUL byte; the s suffix on that
    // literal keeps the "v" behind it.
    std::string path;
    const char* logged;
  } cases[] = {
      {"/home/alice/Tavio_data/audio/s1/a.wav", "<redacted>.wav"},
      {"C:\\Praxis\\Export\\PAT0001.GDT", "<redacted>.GDT"},
      {"/x/archive.tar.gz", "<redacted>.gz"},
      {"/x/a.12345678", "<redacted>.12345678"},
      {"/x/a.123456789", "<redacted>"},
      {"/home/alice/Patients/Smith.HIV-result password=hunter2", "<redacted>"},
      {"/x/a.wa\0v"s, "<redacted>"},
      {"/x/a.w\x1b[2Jv", "<redacted>"},
      {"/x/.bashrc", "<redacted>"},
      {"/x/name.", "<redacted>"},
      {"/x/no_extension", "<redacted>"},
      {"/x.d/file", "<redacted>"},
      {"", "<redacted>"},
  };
  // The path goes into the message because all rows share this one check.
  for (const auto& c : cases) EXPECT_EQ(redacted_file_name(c.path), c.logged) << c.path;
}

}  // namespace
}  // namespace tavio

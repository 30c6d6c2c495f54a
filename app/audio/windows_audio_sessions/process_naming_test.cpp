/*
 * Checks the naming rules in two parts: a table of single executable names run through
 * process_display_name, and small lists run through name_processes to show how shared names, ids
 * and sorting work together.
 */
#include "app/audio/windows_audio_sessions/process_naming.h"

#include <gtest/gtest.h>


namespace tavio::app::audio {
namespace {

struct NameCase {
  const char* exe_name;
  const char* display;
};

// Test listings show the case's input rather than its bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.exe_name << '"'; }

class DisplayName : public ::testing::TestWithParam<NameCase> {};

// The id is fixed at 4242 so the case with an empty executable name has a known result, "Process
// 4242".
TEST_P(DisplayName, FollowsTheSuffixAndCapitalRules) {
  EXPECT_EQ(process_display_name(GetParam().exe_name, 4242), GetParam().display);
}

// An empty name and ".exe" end differently: the test for emptiness comes before the suffix is
// removed, so ".exe" is left with an empty display name and does not fall back to the id.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayName,
    ::testing::Values(NameCase{"chrome.exe", "Chrome"}, NameCase{"CHROME.EXE", "CHROME.EXE"},
                      NameCase{"zoom.app", "Zoom"}, NameCase{"saver.scr", "Saver"},
                      NameCase{"edit.com", "Edit"}, NameCase{"paplay", "Paplay"},
                      NameCase{"player.exe.exe", "Player.exe"}, NameCase{".exe", ""},
                      NameCase{"", "Process 4242"}, NameCase{"exe", "Exe"},
                      NameCase{"\xC3\xA9lan.exe", "\xC3\x89lan"},  // élan → Élan
                      NameCase{"\xC3\x9Ftool", "SStool"},          // ß expands
                      NameCase{"\xEF\xBF\xBDx.exe", "\xEF\xBF\xBDx"}));

std::vector<std::string> names(const std::vector<AudioSessionProcess>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.name);
  return out;
}

// The id is part of the sort key and is compared as text: "chrome (pid 10468)" comes before
// "chrome (pid 9)" because '1' is less than '9'.
TEST(NameProcesses, SharedNamesGetTheirIdsAndSortAsText) {
  const std::vector<CachedProcessInfo> entries = {
      {9, "chrome.exe", std::nullopt},
      {10468, "chrome.exe", std::string("data:image/png;base64,AAAA")},
      {7, "zoom.exe", std::nullopt},
      {3, "audacity.exe", std::nullopt},
  };
  const auto list = name_processes(entries);
  EXPECT_EQ(names(list),
            (std::vector<std::string>{"Audacity", "Chrome (PID 10468)", "Chrome (PID 9)", "Zoom"}));
  // Each entry keeps its own icon and id.
  EXPECT_EQ(list[1].pid, 10468u);
  EXPECT_EQ(list[1].icon_data_url, "data:image/png;base64,AAAA");
  EXPECT_EQ(list[2].icon_data_url, std::nullopt);
}

// The keys compared are "obsidian", "obs" and "b", while the result keeps the display form of each
// name.
TEST(NameProcesses, SortIgnoresCaseAndPutsPrefixesFirst) {
  const std::vector<CachedProcessInfo> entries = {
      {1, "obsidian.exe", std::nullopt}, {2, "OBS", std::nullopt}, {3, "b", std::nullopt}};
  EXPECT_EQ(names(name_processes(entries)), (std::vector<std::string>{"B", "OBS", "Obsidian"}));
}

}  // namespace
}  // namespace tavio::app::audio

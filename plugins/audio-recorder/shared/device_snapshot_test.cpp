/*
 * Checks the snapshot code in three steps: sorting, the diff of two lists, and the cache's log
 * output. The cache returns nothing, so its behaviour is read from captured log records, which are
 * cleared between calls so that each check sees one call's output. Ids come from the real hash of
 * the name, so the tests avoid relying on which name sorts first.
 */
#include "plugins/audio-recorder/shared/device_snapshot.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace tavio::audio_recorder {
namespace {

// The order matters: a braced list is evaluated left to right, so the id is computed before name
// is moved from.
DeviceEntry entry(std::string name, bool is_default) {
  return {device_id_for_name(name, false), std::move(name), is_default};
}

// The marker keeps an absent field distinct from one that is present but empty.
std::string field(const log::Record& record, std::string_view key) {
  for (const auto& f : record.fields) {
    if (f.key == key) return f.value;
  }
  return "<missing>";
}

// Returns copies, so the result stays usable after logs.clear().
std::vector<log::Record> with_message(const testing::LogCapture& logs, std::string_view prefix) {
  std::vector<log::Record> out;
  for (auto& record : logs.records()) {
    if (record.message.starts_with(prefix)) out.push_back(record);
  }
  return out;
}

TEST(DeviceSnapshot, SortsByIdWithoutTouchingTheLists) {
  std::vector<DeviceEntry> inputs = {entry("b", false), entry("a", true), entry("c", false)};
  auto snapshot = build_device_snapshot(inputs, {});
  EXPECT_EQ(inputs[0].name, "b");
  ASSERT_EQ(snapshot.inputs.size(), 3u);
  // Only rising ids are asserted, since hashed ids need not follow the order a, b, c.
  EXPECT_LT(snapshot.inputs[0].id, snapshot.inputs[1].id);
  EXPECT_LT(snapshot.inputs[1].id, snapshot.inputs[2].id);
}

TEST(DeviceListDiff, AddedRemovedAndDefaultChanges) {
  auto a = entry("A", true);
  auto b = entry("B", false);
  auto c = entry("C", false);
  auto a2 = entry("A", false);
  auto b2 = entry("B", true);
  // The default moves from A to B while C appears, so one call yields two default changes and one
  // addition. C is not listed as a default change because it has no old entry.
  auto diff = diff_device_lists({a, b}, {a2, b2, c});
  EXPECT_EQ(diff.added, std::vector<std::string>{"C"});
  EXPECT_TRUE(diff.removed.empty());
  EXPECT_EQ(diff.default_changed, (std::vector<std::string>{"A: is_default true \u2192 false",
                                                            "B: is_default false \u2192 true"}));
  auto gone = diff_device_lists({a, b}, {a});
  EXPECT_EQ(gone.removed, std::vector<std::string>{"B"});
}

TEST(DeviceSnapshotCache, LogsTheFirstListingAndChangesOnly) {
  testing::LogCapture logs;
  DeviceSnapshotCache cache;
  auto mic = entry("Mic", true);
  auto usb = entry("USB", false);
  cache.snapshot_available_devices(build_device_snapshot({mic, usb}, {}));
  auto changed = with_message(logs, "[get_available_devices] Device list changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].level, log::Level::info);
  EXPECT_EQ(field(changed[0], "first_enumeration"), "true");
  EXPECT_EQ(field(changed[0], "input_count"), "2");
  // Searches for the name instead of comparing the whole field, whose order depends on the hashed
  // ids.
  EXPECT_NE(field(changed[0], "added_inputs").find("\"Mic\""), std::string::npos);
  EXPECT_EQ(field(changed[0], "removed_inputs"), "[]");

  logs.clear();
  // The same two devices in reverse order are equal once sorted, so only the debug line is
  // expected.
  cache.snapshot_available_devices(build_device_snapshot({usb, mic}, {}));
  EXPECT_TRUE(with_message(logs, "[get_available_devices] Device list changed").empty());
  EXPECT_TRUE(logs.contains("[get_available_devices] No change | inputs=2 outputs=0"));

  logs.clear();
  auto mic_off = entry("Mic", false);
  auto usb_on = entry("USB", true);
  // Ids and names are unchanged and only the flags differ. Equality includes is_default, so this
  // counts as a change although nothing was added.
  cache.snapshot_available_devices(build_device_snapshot({mic_off, usb_on}, {}));
  changed = with_message(logs, "[get_available_devices] Device list changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(field(changed[0], "first_enumeration"), "false");
  EXPECT_EQ(field(changed[0], "added_inputs"), "[]");
  EXPECT_NE(field(changed[0], "default_changed_inputs").find("Mic: is_default true \u2192 false"),
            std::string::npos);
  EXPECT_NE(field(changed[0], "default_changed_inputs").find("USB: is_default false \u2192 true"),
            std::string::npos);
}

}  // namespace
}  // namespace tavio::audio_recorder

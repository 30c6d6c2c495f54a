// The permission manifests: the program's own plugins get exactly one allow and one deny per
// command and an "allow-all" set; sets name only what exists; the whole table has the size
// the shell's groups and facilities give it.

#include "app/context/manifest.h"

#include <gtest/gtest.h>

#include <set>

#include "app/context/manifest_check.h"
#include "app/context/own_plugins.h"

namespace tavio::app::context {
namespace {

// Builds a new table for each test, since GoogleTest constructs the fixture anew every time.
// Lookups go through at(), which reports an unknown name as a test failure and carries on with an
// empty manifest.
class ManifestTableTest : public ::testing::Test {
 protected:
  ManifestTable table_ = build_manifest_table();

  const PluginManifest& at(std::string_view name) {
    auto it = table_.find(name);
    EXPECT_NE(it, table_.end()) << name;
    // Static because a reference to it is returned; a local would be gone by the time the caller
    // reads it.
    static const PluginManifest none;
    return it == table_.end() ? none : it->second;
  }
};

// Pins the table's contents by number: the full list of names, the totals over all manifests, then
// the size of each manifest that has a default set. Adding or removing a command changes a total
// here, so these figures must move together with the tables.
TEST_F(ManifestTableTest, HoldsEveryPluginAndShellGroupWithTheirSizes) {
  std::vector<std::string> names;
  std::size_t permissions = 0, sets = 0, scope_entries = 0;
  for (const auto& [name, manifest] : table_) {
    names.push_back(name);
    permissions += manifest.permissions.size();
    sets += manifest.sets.size();
    for (const auto& [_, p] : manifest.permissions)
      scope_entries += p.allowed_scope ? p.allowed_scope->size() : 0;
  }
  // The names come out in the map's byte order, so a new one belongs at its sorted place, not at
  // the end; "rpa" precedes "rpa-recorder" because a prefix sorts first.
  EXPECT_EQ(names, (std::vector<std::string>{"app",
                                             "audio-recorder",
                                             "auth0",
                                             "core",
                                             "crash-report",
                                             "deep-link",
                                             "dialog",
                                             "emis",
                                             "event",
                                             "fs",
                                             "gdt",
                                             "genie",
                                             "global-shortcut",
                                             "image",
                                             "log",
                                             "menu",
                                             "path",
                                             "process",
                                             "quorvelle",
                                             "resources",
                                             "rpa",
                                             "rpa-recorder",
                                             "shell",
                                             "tray",
                                             "webview",
                                             "window"}));
  // The manifests sized one by one below account for 516 of these permissions; the remaining 228
  // belong to names not in that list.
  EXPECT_EQ(permissions, 744u);
  EXPECT_EQ(sets, 159u);
  EXPECT_EQ(scope_entries, 145u);

  struct Size {
    const char* name;
    std::size_t permissions;
    std::size_t default_members;
  };
  // The last number counts direct members of the default set, not the permissions reached through
  // them. That is how "core" can have no permissions of its own and still nine members, and
  // "global-shortcut" has a default set that is present but empty.
  for (const auto& s : std::vector<Size>{{"app", 30, 8},
                                         {"event", 8, 4},
                                         {"image", 10, 5},
                                         {"menu", 44, 22},
                                         {"path", 16, 8},
                                         {"resources", 2, 1},
                                         {"tray", 24, 12},
                                         {"webview", 36, 4},
                                         {"window", 156, 28},
                                         {"deep-link", 8, 1},
                                         {"dialog", 10, 3},
                                         {"fs", 140, 3},
                                         {"global-shortcut", 10, 0},
                                         {"log", 2, 1},
                                         {"process", 4, 2},
                                         {"crash-report", 6, 2},
                                         {"shell", 10, 1},
                                         {"core", 0, 9}}) {
    const auto& m = at(s.name);
    EXPECT_EQ(m.permissions.size(), s.permissions) << s.name;
    // Must be an ASSERT: the next line dereferences the optional, which is undefined when it holds
    // nothing.
    ASSERT_TRUE(m.default_set.has_value()) << s.name;
    EXPECT_EQ(m.default_set->permissions.size(), s.default_members) << s.name;
  }
  EXPECT_EQ(at("fs").sets.size(), 151u);
}

// Checks what manifest_from_commands builds against the command lists it was built from, in both
// directions: every permission has the expected shape, and every command leads to its allow and
// its deny.
TEST_F(ManifestTableTest, OwnPluginsHaveOnePermissionPairPerCommandAndAnAllowAllSet) {
  for (const auto& plugin : own_plugin_commands()) {
    const auto& m = at(plugin.plugin);
    SCOPED_TRACE(plugin.plugin);
    EXPECT_FALSE(m.default_set.has_value());
    // Also catches two commands whose names differ only in "_" and "-": they would share
    // identifiers, the later pair would replace the earlier, and the count would fall short.
    EXPECT_EQ(m.permissions.size(), 2 * plugin.commands.size());
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      // One command in total means an entry either allows or denies, never both and never several.
      EXPECT_EQ(p.allowed_commands.size() + p.denied_commands.size(), 1u) << id;
      EXPECT_FALSE(p.description || p.version || p.allowed_scope || p.denied_scope || p.platforms)
          << id;
    }
    const PermissionGroup* all = m.set("allow-all");
    ASSERT_NE(all, nullptr);
    // Equal lengths are asserted first because the loop uses one index for both lists; it relies
    // on the set keeping the order of the commands.
    ASSERT_EQ(all->permissions.size(), plugin.commands.size());
    for (std::size_t i = 0; i < plugin.commands.size(); ++i) {
      const PermissionEntry* allow = m.permission(all->permissions[i]);
      ASSERT_NE(allow, nullptr) << all->permissions[i];
      EXPECT_EQ(allow->allowed_commands, std::vector<std::string>{std::string(plugin.commands[i])});
      // "allow-all" lists no deny identifiers, so this one is rebuilt from the command name.
      const PermissionEntry* deny = m.permission("deny-" + kebab_case(plugin.commands[i]));
      ASSERT_NE(deny, nullptr);
      EXPECT_EQ(deny->denied_commands, std::vector<std::string>{std::string(plugin.commands[i])});
      EXPECT_TRUE(deny->allowed_commands.empty());
    }
    EXPECT_TRUE(compare_commands(m, plugin.commands).empty());
  }
  // Written out by hand, so that the conversion of underscores to dashes is not checked merely
  // against kebab_case itself.
  const PermissionEntry* start = at("audio-recorder").permission("allow-start-idle-stream");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->allowed_commands, std::vector<std::string>{"start_idle_stream"});
  EXPECT_TRUE(start->denied_commands.empty());
}

// Resolves each member of each set, default sets included, to a permission or set in the table, so
// a misspelled or removed identifier shows up here.
TEST_F(ManifestTableTest, EverySetMemberNamesSomethingThatExists) {
  for (const auto& [name, manifest] : table_) {
    std::vector<const PermissionGroup*> groups;
    for (const auto& [id, set] : manifest.sets) {
      EXPECT_EQ(id, set.identifier) << name;
      EXPECT_TRUE(set.description.empty());
      // A member is a bare identifier that does not say which kind it means, so one shared by a
      // set and a permission would be ambiguous.
      EXPECT_EQ(manifest.permission(id), nullptr)
          << name << ": " << id << " is both a set and a permission";
      groups.push_back(&set);
    }
    if (manifest.default_set) groups.push_back(&*manifest.default_set);
    for (const PermissionGroup* g : groups) {
      for (const auto& member : g->permissions) {
        auto colon = member.find(':');
        const PluginManifest* owner = &manifest;
        std::string id = member;
        // With a colon the lookup moves to another manifest: "fs:default" gives the owner "fs" and
        // the identifier "default". Without one it stays in the manifest that holds the set.
        if (colon != std::string::npos) {
          auto other = table_.find(member.substr(0, colon));
          ASSERT_NE(other, table_.end()) << name << ": " << member;
          owner = &other->second;
          id = member.substr(colon + 1);
        }
        // A default set lives outside the sets map, so the name "default" needs its own check.
        bool exists =
            owner->permission(id) || owner->set(id) || (id == "default" && owner->default_set);
        EXPECT_TRUE(exists) << name << "/" << g->identifier << ": " << member;
      }
    }
  }
}

// Covers the entries that differ from the regular pattern: a manifest with nothing in it, names
// that must not be found, a set called "default", and identifiers or commands that occur more than
// once.
TEST_F(ManifestTableTest, EdgesOfTheTable) {
  // A missing entry would look just as empty, but at() records a failure for it.
  const auto& recorder = at("rpa-recorder");
  EXPECT_TRUE(recorder.permissions.empty());
  EXPECT_TRUE(recorder.sets.empty());
  EXPECT_FALSE(recorder.default_set.has_value());

  // Keys match exactly: case, a trailing space or a prefix makes a different name, and
  // "fs:default" is the form of a set member, not of a key.
  for (const char* unknown : {"tavio", "", "RPA", "rpa ", "plugin:rpa", "fs:default"}) {
    EXPECT_FALSE(table_.contains(std::string_view(unknown))) << unknown;
  }

  // The device plugin's set named "default" is not its default set.
  const auto& device = at("quorvelle");
  EXPECT_FALSE(device.default_set.has_value());
  const PermissionGroup* named_default = device.set("default");
  ASSERT_NE(named_default, nullptr);
  // The size is asserted before front() and back(), which are undefined on an empty vector; the
  // two ends pin the order.
  ASSERT_EQ(named_default->permissions.size(), 18u);
  EXPECT_EQ(named_default->permissions.front(), "allow-start-scan");
  EXPECT_EQ(named_default->permissions.back(), "allow-cancel-firmware-update");
  std::set<std::string> members(named_default->permissions.begin(),
                                named_default->permissions.end());
  for (const char* left_out : {"allow-check-bluetooth", "allow-forget-device",
                               "allow-force-reconnect", "allow-open-network-settings"}) {
    EXPECT_FALSE(members.contains(left_out)) << left_out;
  }

  // "connect" is local to each plugin.
  for (const char* plugin : {"quorvelle", "emis", "genie"}) {
    // Identifiers are keys within one manifest, so the same one in three plugins does not collide.
    const PermissionEntry* connect = at(plugin).permission("allow-connect");
    ASSERT_NE(connect, nullptr) << plugin;
    EXPECT_EQ(connect->allowed_commands, std::vector<std::string>{"connect"});
  }

  // Message, ask and confirm boxes are one command.
  for (const char* kind : {"allow-message", "allow-ask", "allow-confirm"}) {
    EXPECT_EQ(at("dialog").permission(kind)->allowed_commands, std::vector<std::string>{"message"})
        << kind;
  }
}

// Each row gives the registered commands and the expected result on either side, against a
// manifest that names "start" and "stop" in four permissions.
TEST(CompareCommands, NamesWhatIsMissingOnEitherSide) {
  PluginManifest m = manifest_from_commands({"start", "stop"});
  struct Case {
    std::vector<std::string_view> registered;
    std::vector<std::string> without_permission;
    std::vector<std::string> not_registered;
  };
  // The rows show that order does not matter, that "Stop" and "stop" are different commands and so
  // appear on opposite sides, and that with nothing registered every named command is reported.
  // Expected lists must be sorted, as the result is.
  for (const auto& c : std::vector<Case>{{{"stop", "start"}, {}, {}},
                                         {{"start", "stop", "pause"}, {"pause"}, {}},
                                         {{"start"}, {}, {"stop"}},
                                         {{"start", "Stop"}, {"Stop"}, {"stop"}},
                                         {{}, {}, {"start", "stop"}}}) {
    auto diff = compare_commands(m, c.registered);
    EXPECT_EQ(diff.without_permission, c.without_permission);
    EXPECT_EQ(diff.not_registered, c.not_registered);
    EXPECT_EQ(diff.empty(), c.without_permission.empty() && c.not_registered.empty());
  }
}

}  // namespace
}  // namespace tavio::app::context

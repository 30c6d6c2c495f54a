// Who may call what: the resolved table answers for each window, web view and origin, and
// resolving capabilities fails loudly on anything that names nothing.

#include "app/context/command_access_table.h"

#include <gtest/gtest.h>

#include <map>

#include "app/context/own_plugins.h"

namespace tavio::app::context {
namespace {

// Built once, on the first call, and shared by the tests that ask about the built-in capabilities.
// If building fails, the message is reported and the pointer is null.
std::shared_ptr<const CommandAccessTable> table() {
  static const auto built = [] {
    auto t = build_command_access();
    EXPECT_TRUE(t.has_value()) << t.error().message();
    return t ? *t : nullptr;
  }();
  return built;
}

// Uses the window's label for the web view too, as if each window held one web view of the same
// name.
bool admitted(std::string_view key, std::string_view window,
              CallOrigin origin = CallOrigin::own_pages()) {
  return !table()->lookup_grants(key, window, window, origin).empty();
}

const std::vector<std::string> kWindows = {"main", "dictation-widget", "overlay",
                                           "recording-toolbar"};

TEST(CommandAccess, AdmitsByWindow) {
  struct Case {
    std::string key;
    std::vector<std::string> admitted_from;
  };
  // An empty list means refused from all four windows. Main holds "rpa:allow-all" while the
  // overlay holds only the rpa commands listed for it, so click is open to both and find_element
  // to main alone. The dictation widget gets listen and emit through "core:default"; the overlay
  // is given listen and unlisten by name and so has no emit.
  const std::vector<Case> cases = {
      {"plugin:rpa|click", {"main", "overlay"}},
      {"plugin:rpa|find_element", {"main"}},
      {"plugin:rpa|check_window_capability", {"main"}},
      {"plugin:rpa|overlay_exit_agent_mode", {"main", "overlay"}},
      {"plugin:event|listen", {"main", "dictation-widget", "overlay"}},
      {"plugin:event|unlisten", {"main", "dictation-widget", "overlay"}},
      {"plugin:event|emit", {"main", "dictation-widget"}},
      {"plugin:window|start_dragging", {"main", "overlay"}},
      {"plugin:window|set_position", {"main", "dictation-widget"}},
      {"plugin:window|set_size", {"main", "dictation-widget"}},
      {"plugin:window|show", {"main", "dictation-widget"}},
      {"plugin:window|hide", {"main", "dictation-widget"}},
      {"plugin:window|set_focus", {"main", "dictation-widget"}},
      {"plugin:window|set_always_on_top", {"main", "dictation-widget"}},
      {"plugin:window|set_title", {"main"}},
      {"plugin:window|close", {"main"}},
      {"plugin:window|minimize", {"main"}},
      {"plugin:window|toggle_maximize", {"main"}},
      {"plugin:window|internal_toggle_maximize", {"main", "dictation-widget"}},
      {"plugin:window|is_visible", {"main", "dictation-widget"}},
      {"plugin:window|destroy", {}},
      {"plugin:window|set_shadow", {}},
      {"plugin:webview|print", {"main"}},
      {"plugin:webview|get_all_webviews", {"main", "dictation-widget"}},
      {"plugin:webview|create_webview", {}},
      {"plugin:app|version", {"main", "dictation-widget"}},
      {"plugin:app|app_hide", {}},
      {"plugin:path|join", {"main", "dictation-widget"}},
      {"plugin:quorvelle|sync_files", {"main"}},
      {"plugin:quorvelle|no_such_command", {}},
      {"plugin:emis|connect", {}},
      {"plugin:genie|connect", {"main"}},
      {"plugin:fs|read_file", {"main"}},
      {"plugin:fs|write", {"main"}},
      {"plugin:fs|read_text_file", {}},
      {"plugin:fs|watch", {}},
      {"plugin:dialog|message", {"main"}},
      {"plugin:shell|open", {"main"}},
      {"plugin:shell|execute", {"main"}},
      {"plugin:shell|spawn", {}},
      {"plugin:process|exit", {"main"}},
      {"plugin:deep-link|register", {"main"}},
      {"plugin:crash-report|breadcrumb", {"main"}},
      {"plugin:crash-report|event", {}},
      {"plugin:log|log", {}},
      {"plugin:global-shortcut|register", {}},
      {"plugin:global-shortcut|is_registered", {}},
      // Application commands carry no permission: the shell never asks the table about them.
      {"start_recording", {}},
  };
  for (const auto& c : cases) {
    for (const auto& window : kWindows) {
      // Both directions are checked: a window missing from the list must be refused, not just the
      // listed ones admitted.
      bool expected = std::find(c.admitted_from.begin(), c.admitted_from.end(), window) !=
                      c.admitted_from.end();
      EXPECT_EQ(admitted(c.key, window), expected) << c.key << " from " << window;
    }
  }
}

TEST(CommandAccess, EachWindowHoldsItsWholeShareAndNoMore) {
  std::map<std::string, int> keys_per_window;
  for (const auto& [key, grants] : table()->allowed()) {
    // The bool adds 0 or 1, and operator[] starts a window at 0, so recording-toolbar is counted
    // although it never gains a key.
    for (const auto& w : kWindows) keys_per_window[w] += admitted(key, w);
  }
  // Main's count equals the size of the map, so no other window holds a key that main lacks. A
  // command or permission that adds a key changes these numbers, which then have to be updated.
  EXPECT_EQ(table()->allowed().size(), 244u);
  EXPECT_EQ(keys_per_window["main"], 244);
  EXPECT_EQ(keys_per_window["dictation-widget"], 98);
  EXPECT_EQ(keys_per_window["overlay"], 25);
  EXPECT_EQ(keys_per_window["recording-toolbar"], 0);
  // The built-in capabilities bring in no denials, and resolving fills in neither scopes nor the
  // application-permission flag.
  EXPECT_TRUE(table()->denied().empty());
  EXPECT_TRUE(table()->command_scopes().empty());
  EXPECT_TRUE(table()->global_scopes().empty());
  EXPECT_FALSE(table()->declares_app_permissions());
  for (const auto& [key, grants] : table()->allowed()) {
    for (const auto& g : grants) {
      EXPECT_TRUE(g.context.is_local()) << key;
      // Each built-in capability names one window and no web view, and a grant copies both lists.
      EXPECT_EQ(g.windows.size(), 1u) << key;
      EXPECT_TRUE(g.webviews.empty()) << key;
      EXPECT_FALSE(g.scope.has_value()) << key;
    }
  }
}

TEST(CommandAccess, EveryOwnPluginCommandReachesMainExceptTheEmisBridge) {
  for (const auto& plugin : own_plugin_commands()) {
    for (auto command : plugin.commands) {
      std::string key = "plugin:" + std::string(plugin.plugin) + "|" + std::string(command);
      // No built-in capability names emis, so its commands are expected to be refused everywhere.
      // For the other plugins, a single command without a grant for main fails the test.
      bool emis = plugin.plugin == "emis";
      EXPECT_EQ(admitted(key, "main"), !emis) << key;
      if (emis) {
        for (const auto& w : kWindows) EXPECT_FALSE(admitted(key, w)) << key << " from " << w;
      }
    }
  }
}

TEST(CommandAccess, StrangersGetNothing) {
  const std::vector<std::string> keys = {"plugin:rpa|click", "plugin:event|listen",
                                         "plugin:window|show", "plugin:quorvelle|get_state",
                                         "plugin:fs|read_file"};
  for (const auto& key : keys) {
    // Without this, a misspelt or unknown key would be refused too, and the checks below would
    // pass for the wrong reason.
    ASSERT_TRUE(admitted(key, "main")) << key;
    // Labels that only resemble a granted one.
    for (const char* label :
         {"main2", "mai", "Main", "main ", "", "*", "overlay-1", "dictation-widget-2", "m?in"}) {
      // The granted patterns are plain full names, matched whole and with case. A "*" or "?" in
      // the label is ordinary text, since wildcards count only in the pattern.
      EXPECT_FALSE(admitted(key, label)) << key << " from " << label;
    }
    // A page outside the program's own, in any window.
    for (const auto& w : kWindows) {
      // For main the label fits, so the refusal comes from the origin: the built-in grants are all
      // local.
      EXPECT_FALSE(admitted(key, w, CallOrigin::remote("https://evil.example/index.html")))
          << key << " " << w;
      // The program's own address does not help: with `local` false, a local grant does not fit
      // whatever the URL says.
      EXPECT_FALSE(admitted(key, w, CallOrigin::remote("tavio://localhost/index.html")))
          << key << " " << w;
    }
    // The web view's label alone admits nothing: no grant names web views.
    EXPECT_TRUE(table()->lookup_grants(key, "stranger", "main", CallOrigin::own_pages()).empty())
        << key;
  }
}

TEST(CommandAccess, AnswersTheShellsAdmissionQuestion) {
  const CommandAccessTable& t = *table();
  // The fields are key, window label, web-view label, local flag and URL. With the flag true,
  // admits does not read the URL.
  EXPECT_TRUE(
      t.admits({"plugin:rpa|click", "overlay", "overlay", true, "tavio://localhost/overlay"}));
  EXPECT_FALSE(
      t.admits({"plugin:rpa|click", "overlay", "overlay", false, "https://evil.example/"}));
  EXPECT_FALSE(t.admits(
      {"plugin:rpa|find_element", "overlay", "overlay", true, "tavio://localhost/overlay"}));
  ASSERT_NE(t.manifest("rpa"), nullptr);
  EXPECT_EQ(t.manifest("tavio"), nullptr);
}

TEST(GlobPattern, MatchesTheWholeLabel) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // "win-*" matches "win-" because a star may stand for nothing, while "?ain" misses "ain" because
  // a question mark needs one character. In "[]]x" the first ] after the opening bracket is a
  // member of the class, not its end. An escaped star matches only a real star.
  for (const auto& c : std::vector<Case>{{"main", "main", true},
                                         {"main", "main2", false},
                                         {"main", "mai", false},
                                         {"main", "", false},
                                         {"", "", true},
                                         {"*", "", true},
                                         {"*", "anything", true},
                                         {"win-*", "win-", true},
                                         {"win-*", "win-42", true},
                                         {"win-*", "wi", false},
                                         {"*-toolbar", "recording-toolbar", true},
                                         {"a*b*c", "axxbyyc", true},
                                         {"a*b*c", "axxbyy", false},
                                         {"a**b", "ab", true},
                                         {"?ain", "main", true},
                                         {"?ain", "ain", false},
                                         {"[mn]ain", "nain", true},
                                         {"[!mn]ain", "main", false},
                                         {"[a-c]x", "bx", true},
                                         {"[a-c]x", "dx", false},
                                         {"[]]x", "]x", true},
                                         {"\\*", "*", true},
                                         {"\\*", "a", false}}) {
    auto p = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(p.has_value()) << c.pattern;
    EXPECT_EQ(p->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
  }
  // In turn: a class that is never closed, a backslash with nothing after it, and a range that
  // runs backwards.
  for (const char* bad : {"[abc", "x\\", "[z-a]"})
    EXPECT_FALSE(GlobPattern::compile(bad).has_value()) << bad;
  // Many stars against a long miss stays quick (no exponential backtracking).
  auto stars = GlobPattern::compile("*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(stars.has_value());
  EXPECT_FALSE(stars->matches(std::string(5000, 'a')));
}

// One manifest, "p", with two commands and no default set. loop-a and loop-b name each other;
// "both" reaches the command "one" by two routes.
ManifestTable small_manifests() {
  ManifestTable t;
  t.emplace("p", manifest_from_commands({"one", "two"}));
  auto& p = t.at("p");
  p.sets.emplace("loop-a", PermissionGroup{"loop-a", "", {"loop-b"}});
  p.sets.emplace("loop-b", PermissionGroup{"loop-b", "", {"loop-a"}});
  p.sets.emplace("both", PermissionGroup{"both", "", {"allow-one", "allow-all"}});
  return t;
}

TEST(ResolveCapabilities, RefusesWhatNamesNothing) {
  struct Case {
    const char* why;
    Capability capability;
    const char* message_part;
  };
  // Each row breaks one thing and keeps the rest valid, so the text looked for shows which check
  // stopped it. For the loop, p:loop-a is depth 0 and the two sets alternate until p:loop-b at
  // depth 9 is over the limit of 8.
  for (const auto& c : std::vector<Case>{
           {"unknown manifest", {"c", {"main"}, {}, {"q:allow-one"}, {}}, "no manifest \"q\""},
           {"unknown permission", {"c", {"main"}, {}, {"p:allow-three"}, {}}, "allow-three"},
           {"no manifest named", {"c", {"main"}, {}, {"allow-one"}, {}}, "names no manifest"},
           {"sets in a loop", {"c", {"main"}, {}, {"p:loop-a"}, {}}, "too deep"},
           {"no default set", {"c", {"main"}, {}, {"p:default"}, {}}, "default"},
           {"bad window pattern", {"c", {"[main"}, {}, {"p:allow-one"}, {}}, "[main"},
           {"bad url pattern",
            {"c", {"main"}, {}, {"p:allow-one"}, {"https://[x"}},
            "https://[x"}}) {
    auto parts = resolve_capabilities(small_manifests(), {c.capability});
    ASSERT_FALSE(parts.has_value()) << c.why;
    EXPECT_NE(parts.error().message().find(c.message_part), std::string::npos)
        << c.why << ": " << parts.error().message();
  }
}

TEST(ResolveCapabilities, RepeatsCollapseDenialsWinAndRemoteGrantsNeedTheirUrl) {
  // "twice" reaches the same command by several routes, "other" allows and denies one key at once,
  // and "web" grants that key to remote pages only.
  auto parts = resolve_capabilities(
      small_manifests(), {{"twice", {"main"}, {}, {"p:both", "p:allow-one"}, {}},
                          {"other", {"side"}, {}, {"p:allow-two", "p:deny-two"}, {}},
                          {"web", {"main"}, {}, {"p:allow-two"}, {"https://partner.example/*"}}});
  ASSERT_TRUE(parts.has_value()) << parts.error().message();
  // "p:both" brings in allow-one and allow-all, and allow-one is listed again. The grants have the
  // same window and context, so one is kept.
  EXPECT_EQ(parts->allowed.at("plugin:p|one").size(), 1u);
  CommandAccessTable t(std::move(*parts));
  EXPECT_FALSE(t.lookup_grants("plugin:p|one", "main", "main", CallOrigin::own_pages()).empty());
  // A denial of a key refuses it everywhere, whoever else holds it.
  EXPECT_TRUE(t.lookup_grants("plugin:p|two", "main", "main", CallOrigin::own_pages()).empty());
  // The window and URL fit the "web" grant, so it is the denial that refuses.
  EXPECT_TRUE(t.lookup_grants("plugin:p|two", "main", "main",
                              CallOrigin::remote("https://partner.example/a"))
                  .empty());
  EXPECT_TRUE(t.lookup_grants("plugin:p|two", "side", "side", CallOrigin::own_pages()).empty());

  // The "web" capability alone, with no denial beside it, shows that the grant works by itself.
  auto remote = resolve_capabilities(
      small_manifests(), {{"web", {"main"}, {}, {"p:allow-two"}, {"https://partner.example/*"}}});
  ASSERT_TRUE(remote.has_value());
  CommandAccessTable r(std::move(*remote));
  EXPECT_FALSE(r.lookup_grants("plugin:p|two", "main", "main",
                               CallOrigin::remote("https://partner.example/a"))
                   .empty());
  EXPECT_TRUE(
      r.lookup_grants("plugin:p|two", "main", "main", CallOrigin::remote("https://other.example/a"))
          .empty());
  // A capability with remote URLs gives the program's own pages nothing, even in the window it
  // names.
  EXPECT_TRUE(r.lookup_grants("plugin:p|two", "main", "main", CallOrigin::own_pages()).empty());
}

}  // namespace
}  // namespace tavio::app::context

#include "app/context/shell_manifests.h"

#include <string>

#include "app/context/window_commands.h"

namespace tavio::app::context {
namespace {

using Names = std::vector<std::string_view>;

PermissionEntry allow(std::string identifier, std::vector<std::string> commands) {
  PermissionEntry e;
  e.identifier = std::move(identifier);
  e.allowed_commands = std::move(commands);
  return e;
}

PermissionEntry deny(std::string identifier, std::vector<std::string> commands) {
  PermissionEntry e;
  e.identifier = std::move(identifier);
  e.denied_commands = std::move(commands);
  return e;
}

void put(PluginManifest& m, PermissionEntry e) {
  std::string key = e.identifier;
  m.permissions.insert_or_assign(std::move(key), std::move(e));
}

void put_set(PluginManifest& m, std::string identifier, std::vector<std::string> members) {
  m.sets.insert_or_assign(identifier, PermissionGroup{identifier, "", std::move(members)});
}

// One allow/deny pair per command; the default set holds the "allow-" permission of each
// command in `defaults`.
PluginManifest group(const Names& commands, const Names& defaults) {
  PluginManifest m;
  for (auto c : commands) {
    std::string name(c);
    put(m, allow("allow-" + kebab_case(c), {name}));
    put(m, deny("deny-" + kebab_case(c), {name}));
  }
  PermissionGroup d{"default", "", {}};
  for (auto c : defaults) d.permissions.push_back("allow-" + kebab_case(c));
  m.default_set = std::move(d);
  return m;
}

PluginManifest whole_group(const Names& commands) { return group(commands, commands); }

const Names kAppCommands = {"version",
                            "name",
                            "shell_version",
                            "identifier",
                            "bundle_type",
                            "register_listener",
                            "remove_listener",
                            "supports_multiple_windows",
                            "app_hide",
                            "app_show",
                            "default_window_icon",
                            "fetch_data_store_identifiers",
                            "remove_data_store",
                            "set_app_theme",
                            "set_dock_visibility"};
const Names kAppDefaults(kAppCommands.begin(), kAppCommands.begin() + 8);

const Names kEventCommands = {"listen", "unlisten", "emit", "emit_to"};
const Names kImageCommands = {"new", "from_bytes", "from_path", "rgba", "size"};
const Names kMenuCommands = {"new",
                             "create_default",
                             "append",
                             "prepend",
                             "insert",
                             "remove",
                             "remove_at",
                             "get",
                             "items",
                             "text",
                             "set_text",
                             "is_enabled",
                             "set_enabled",
                             "is_checked",
                             "set_checked",
                             "set_accelerator",
                             "set_icon",
                             "popup",
                             "set_as_app_menu",
                             "set_as_window_menu",
                             "set_as_help_menu_for_macos",
                             "set_as_windows_menu_for_macos"};
const Names kPathCommands = {"resolve_directory", "resolve", "normalize", "join",
                             "dirname",           "extname", "basename",  "is_absolute"};
const Names kResourcesCommands = {"close"};
const Names kTrayCommands = {"new",
                             "get_by_id",
                             "remove_by_id",
                             "set_icon",
                             "set_icon_as_template",
                             "set_icon_with_template_flag",
                             "set_menu",
                             "set_show_menu_on_left_click",
                             "set_temp_dir_path",
                             "set_title",
                             "set_tooltip",
                             "set_visible"};
const Names kWebviewDefaults = {"get_all_webviews", "webview_position", "webview_size",
                                "internal_toggle_devtools"};
const Names kWebviewCommands = {"get_all_webviews",
                                "webview_position",
                                "webview_size",
                                "internal_toggle_devtools",
                                "print",
                                "create_webview",
                                "create_webview_window",
                                "webview_close",
                                "webview_hide",
                                "webview_show",
                                "set_webview_position",
                                "set_webview_size",
                                "set_webview_focus",
                                "set_webview_zoom",
                                "set_webview_background_color",
                                "set_webview_auto_resize",
                                "reparent",
                                "clear_all_browsing_data"};
// Read-only queries and the title-bar double click: the window area's default set.
const Names kWindowQueries = {"get_all_windows",
                              "available_monitors",
                              "current_monitor",
                              "primary_monitor",
                              "monitor_from_point",
                              "cursor_position",
                              "inner_position",
                              "outer_position",
                              "inner_size",
                              "outer_size",
                              "scale_factor",
                              "title",
                              "theme",
                              "is_always_on_top",
                              "is_closable",
                              "is_decorated",
                              "is_enabled",
                              "is_focused",
                              "is_fullscreen",
                              "is_maximizable",
                              "is_maximized",
                              "is_minimizable",
                              "is_minimized",
                              "is_resizable",
                              "is_visible",
                              "activity_name",
                              "scene_identifier",
                              "internal_toggle_maximize"};
const Names kWindowWithheld = {"destroy",
                               "set_always_on_bottom",
                               "set_background_color",
                               "set_badge_count",
                               "set_badge_label",
                               "set_effects",
                               "set_enabled",
                               "set_focusable",
                               "set_overlay_icon",
                               "set_progress_bar",
                               "set_shadow",
                               "set_simple_fullscreen",
                               "set_size_constraints",
                               "set_theme",
                               "set_title_bar_style",
                               "set_visible_on_all_workspaces",
                               "start_resize_dragging"};

Names concat(std::initializer_list<const Names*> parts) {
  Names out;
  for (const Names* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

PluginManifest dialog_manifest() {
  PluginManifest m;
  // Ask and confirm boxes are message boxes with other buttons: one command, three names.
  for (std::string_view kind : {"message", "ask", "confirm"}) {
    put(m, allow("allow-" + std::string(kind), {"message"}));
    put(m, deny("deny-" + std::string(kind), {"message"}));
  }
  for (std::string_view c : {"open", "save"}) {
    put(m, allow("allow-" + std::string(c), {std::string(c)}));
    put(m, deny("deny-" + std::string(c), {std::string(c)}));
  }
  m.default_set = PermissionGroup{"default", "", {"allow-message", "allow-save", "allow-open"}};
  return m;
}

struct FolderGroup {
  std::string_view name;
  std::vector<std::string_view> variables;
};

PermissionEntry scope_permission(std::string identifier, const FolderGroup& g,
                                 std::string_view suffix) {
  PermissionEntry e;
  e.identifier = std::move(identifier);
  std::vector<ScopeEntry> scope;
  for (auto v : g.variables) {
    scope.push_back({std::string(v)});
    if (!suffix.empty()) scope.push_back({std::string(v) + std::string(suffix)});
  }
  e.allowed_scope = std::move(scope);
  return e;
}

PluginManifest fs_manifest() {
  const Names commands = {"copy_file",
                          "create",
                          "exists",
                          "fstat",
                          "ftruncate",
                          "lstat",
                          "mkdir",
                          "open",
                          "read",
                          "read_dir",
                          "read_file",
                          "read_text_file",
                          "read_text_file_lines",
                          "read_text_file_lines_next",
                          "remove",
                          "rename",
                          "seek",
                          "size",
                          "stat",
                          "truncate",
                          "unwatch",
                          "watch",
                          "write",
                          "write_file",
                          "write_text_file",
                          "start_accessing_scoped_resource",
                          "stop_accessing_scoped_resource"};
  PluginManifest m;
  for (auto c : commands) {
    std::vector<std::string> admitted{std::string(c)};
    // Reading lines goes on with its companion; a whole-file write opens and writes.
    if (c == "read_text_file_lines") admitted.push_back("read_text_file_lines_next");
    if (c == "write_file") admitted.insert(admitted.end(), {"open", "write"});
    put(m, allow("allow-" + kebab_case(c), std::move(admitted)));
    put(m, deny("deny-" + kebab_case(c), {std::string(c)}));
  }
  // The web view's own data folder, kept out of any scope; they name no command.
  put(m, deny("deny-webview-data-linux", {}));
  put(m, deny("deny-webview-data-windows", {}));

  put(m, allow("read-all", {"read_dir", "read_file", "read", "open", "read_text_file",
                            "read_text_file_lines", "read_text_file_lines_next", "seek", "stat",
                            "lstat", "fstat", "exists", "size", "watch", "unwatch"}));
  put(m, allow("read-dirs", {"read_dir", "exists"}));
  put(m, allow("read-files",
               {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
                "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "size"}));
  put(m, allow("read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}));
  put(m, allow("write-all", {"mkdir", "create", "copy_file", "remove", "rename", "truncate",
                             "ftruncate", "write", "write_file", "write_text_file", "open"}));
  put(m, allow("write-files", {"create", "copy_file", "remove", "rename", "truncate", "ftruncate",
                               "write", "write_file", "write_text_file", "open"}));
  put(m, allow("create-app-dirs", {"mkdir"}));
  put(m, allow("read-app-dirs-recursive",
               {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
                "read_text_file_lines_next", "exists", "stat"}));
  put(m, allow("scope", {}));

  const std::vector<FolderGroup> groups = {
      {"app", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}},
      {"appconfig", {"$APPCONFIG"}},
      {"appdata", {"$APPDATA"}},
      {"applocaldata", {"$APPLOCALDATA"}},
      {"appcache", {"$APPCACHE"}},
      {"applog", {"$APPLOG"}},
      {"audio", {"$AUDIO"}},
      {"cache", {"$CACHE"}},
      {"config", {"$CONFIG"}},
      {"data", {"$DATA"}},
      {"desktop", {"$DESKTOP"}},
      {"document", {"$DOCUMENT"}},
      {"download", {"$DOWNLOAD"}},
      {"exe", {"$EXE"}},
      {"font", {"$FONT"}},
      {"home", {"$HOME"}},
      {"localdata", {"$LOCALDATA"}},
      {"log", {"$LOG"}},
      {"picture", {"$PICTURE"}},
      {"public", {"$PUBLIC"}},
      {"resource", {"$RESOURCE"}},
      {"runtime", {"$RUNTIME"}},
      {"temp", {"$TEMP"}},
      {"template", {"$TEMPLATE"}},
      {"video", {"$VIDEO"}}};
  for (const auto& g : groups) {
    std::string base = "scope-" + std::string(g.name);
    put(m, scope_permission(base, g, "/*"));
    put(m, scope_permission(base + "-index", g, ""));
    put(m, scope_permission(base + "-recursive", g, "/**"));
    std::string set = "allow-" + std::string(g.name);
    put_set(m, set + "-read", {"read-all", base});
    put_set(m, set + "-read-recursive", {"read-all", base + "-recursive"});
    put_set(m, set + "-write", {"write-all", base});
    put_set(m, set + "-write-recursive", {"write-all", base + "-recursive"});
    put_set(m, set + "-meta", {"read-meta", base + "-index"});
    put_set(m, set + "-meta-recursive", {"read-meta", base + "-recursive"});
  }
  put_set(m, "deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"});
  m.default_set = PermissionGroup{
      "default", "", {"create-app-dirs", "read-app-dirs-recursive", "deny-default"}};
  return m;
}

}  // namespace

void add_shell_manifests(ManifestTable& table) {
  PluginManifest core;
  core.default_set = PermissionGroup{"default", "", {}};
  for (std::string_view area :
       {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"}) {
    core.default_set->permissions.push_back(std::string(area) + ":default");
  }
  table.insert_or_assign("core", std::move(core));
  table.insert_or_assign("app", group(kAppCommands, kAppDefaults));
  table.insert_or_assign("event", whole_group(kEventCommands));
  table.insert_or_assign("image", whole_group(kImageCommands));
  table.insert_or_assign("menu", whole_group(kMenuCommands));
  table.insert_or_assign("path", whole_group(kPathCommands));
  table.insert_or_assign("resources", whole_group(kResourcesCommands));
  table.insert_or_assign("tray", whole_group(kTrayCommands));
  table.insert_or_assign("webview", group(kWebviewCommands, kWebviewDefaults));
  table.insert_or_assign(
      "window",
      group(concat({&kWindowQueries, &window_change_commands(), &kWindowWithheld}), kWindowQueries));

  table.insert_or_assign("crash-report",
                         group({"breadcrumb", "envelope", "event"}, {"envelope", "breadcrumb"}));
  table.insert_or_assign(
      "deep-link",
      group({"get_current", "is_registered", "register", "unregister"}, {"get_current"}));
  table.insert_or_assign("dialog", dialog_manifest());
  table.insert_or_assign("fs", fs_manifest());
  table.insert_or_assign(
      "global-shortcut",
      group({"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}));
  table.insert_or_assign("log", whole_group({"log"}));
  table.insert_or_assign("process", whole_group({"exit", "restart"}));
  table.insert_or_assign("shell",
                         group({"open", "execute", "spawn", "stdin_write", "kill"}, {"open"}));
}

}  // namespace tavio::app::context

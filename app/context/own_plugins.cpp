#include "app/context/own_plugins.h"

#include <algorithm>
#include <array>
#include <span>

namespace tavio::app::context {
namespace {

// The device plugin's settings openers, reconnect controls, forgetting and network checks: its
// set named "default" holds every other command.
constexpr std::array<std::string_view, 8> kQuorvelleOutsideDefaultSet = {
    "check_bluetooth", "open_bluetooth_settings", "open_bluetooth_privacy_settings",
    "force_reconnect", "ensure_connected_idle",   "forget_device",
    "check_network",   "open_network_settings"};

constexpr std::array<std::string_view, 6> kRpaElementCommands = {
    "find_element", "find_all_elements", "element_click",
    "element_type", "element_set_value", "check_window_capability"};

// A plugin's commands in their order, less the ones named.
std::vector<std::string_view> commands_except(std::string_view plugin,
                                              std::span<const std::string_view> left_out) {
  std::vector<std::string_view> out;
  for (auto c : *own_commands_of(plugin)) {
    if (std::ranges::find(left_out, c) == left_out.end()) out.push_back(c);
  }
  return out;
}

}  // namespace

const std::vector<OwnPluginCommands>& own_plugin_commands() {
  static const std::vector<OwnPluginCommands> plugins = {
      {"audio-recorder",
       {"get_available_devices", "start_idle_stream", "stop_idle_stream",
        "check_microphone_permission"}},
      {"auth0",
       {"auth_login", "auth_get_access_token", "auth_logout", "auth_session", "auth_debug_info",
        "auth_set_logout_on_exit"}},
      {"quorvelle",
       {"check_bluetooth",
        "open_bluetooth_settings",
        "open_bluetooth_privacy_settings",
        "start_scan",
        "stop_scan",
        "force_reconnect",
        "ensure_connected_idle",
        "connect",
        "disconnect",
        "forget_device",
        "get_state",
        "get_battery_info",
        "get_storage_info",
        "start_recording",
        "pause_recording",
        "resume_recording",
        "stop_recording",
        "get_pending_recordings",
        "sync_files",
        "delete_recordings",
        "set_usb_mode",
        "get_usb_mode",
        "start_firmware_update",
        "cancel_firmware_update",
        "check_network",
        "open_network_settings"}},
      {"rpa",
       {"create_session",
        "destroy_session",
        "click",
        "move_mouse",
        "drag",
        "type_text",
        "press_key",
        "hold_key",
        "scroll",
        "mouse_button",
        "wait",
        "get_capabilities",
        "screenshot",
        "zoom",
        "cursor_position",
        "execute_batch",
        "list_windows",
        "focus_window",
        "find_element",
        "find_all_elements",
        "element_click",
        "element_type",
        "element_set_value",
        "check_window_capability",
        "overlay_hide",
        "overlay_set_enabled",
        "overlay_enter_agent_mode",
        "overlay_exit_agent_mode"}},
      {"gdt",
       {"get_gdt_config", "save_gdt_config", "validate_gdt_config", "test_gdt_connection",
        "get_pvs_systems", "handle_gdt_launch", "send_note_to_pvs", "send_note_to_pvs_with_patient",
        "generate_gdt_pdf", "generate_gdt_pdf_to_folder", "validate_gdt_logo",
        "generate_gdt_pdf_preview", "cleanup_gdt_pdf_previews", "generate_pdf_preview", "open_file",
        "generate_sample_gdt_file", "start_gdt_watcher", "stop_gdt_watcher",
        "get_gdt_watcher_status"}},
      {"genie",
       {"get_instance_url", "connect", "get_version", "close", "get_practitioners",
        "get_appointment_types", "find_appointment_slots", "search_patients",
        "find_patient_appointments", "search_address_book", "upload_document", "get_templates"}},
      {"emis",
       {"connect", "disconnect", "get_session", "get_current_user", "get_current_patient_id",
        "get_matched_patient", "get_booked_patients", "get_medical_record", "get_patient_searches",
        "get_appointment_sessions", "get_slots_for_session", "book_appointment",
        "cancel_appointment", "get_patient_appointments", "file_record", "get_attachments",
        "get_base64_attachment_data", "get_consultation", "update_consultation_visibility"}},
  };
  return plugins;
}

const std::vector<std::string_view>* own_commands_of(std::string_view plugin) {
  for (const auto& p : own_plugin_commands()) {
    if (p.plugin == plugin) return &p.commands;
  }
  return nullptr;
}

const std::vector<std::string_view>& quorvelle_default_set_commands() {
  static const std::vector<std::string_view> commands =
      commands_except("quorvelle", kQuorvelleOutsideDefaultSet);
  return commands;
}

const std::vector<std::string_view>& overlay_rpa_commands() {
  static const std::vector<std::string_view> commands = [] {
    auto out = commands_except("rpa", kRpaElementCommands);
    std::ranges::sort(out);
    return out;
  }();
  return commands;
}

}  // namespace tavio::app::context

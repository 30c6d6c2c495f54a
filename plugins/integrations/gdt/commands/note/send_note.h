#pragma once
// send_note_to_pvs and send_note_to_pvs_with_patient: a finished note goes into the output
// folder as record 6310 for the practice system, once the configuration allows it.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string_view>

#include "plugins/integrations/gdt/error.h"
#include "plugins/integrations/gdt/models/config/gdt_config.h"
#include "shell/plugin.h"

namespace tavio::gdt {

class GdtConfigStore;

// The configuration a send may use: loaded, enabled (checked first), with an output folder.
std::expected<GdtConfig, GdtError> send_note_with_config(GdtConfigStore& store,
                                                         std::string_view first_name,
                                                         std::string_view last_name);

boost::asio::awaitable<void> send_note_to_pvs(shell::Call call);
boost::asio::awaitable<void> send_note_to_pvs_with_patient(shell::Call call);

}  // namespace tavio::gdt

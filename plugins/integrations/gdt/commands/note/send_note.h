#pragma once
// send_note_to_pvs and send_note_to_pvs_with_patient: a finished note goes into the output
// folder as record 6310 for the practice system, once the configuration allows it.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include "plugins/integrations/gdt/error.h"
#include "plugins/integrations/gdt/models/config/gdt_config.h"
#include "plugins/integrations/gdt/models/patient_data.h"
#include "shell/plugin.h"

namespace tavio::gdt {

class GdtConfigStore;

// The configuration a send may use: loaded, enabled (checked first), with an output folder.
// `announcement` names the patient for the crash trail without the patient's data.
std::expected<GdtConfig, GdtError> send_note_with_config(GdtConfigStore& store,
                                                         const std::string& announcement);

// "Sending note to PVS for patient: id=…, first_name_chars=…, last_name_chars=…": the names
// themselves would reach the crash service, so only their lengths are told.
std::string send_announcement(const PatientData& patient);

boost::asio::awaitable<void> send_note_to_pvs(shell::Call call);
boost::asio::awaitable<void> send_note_to_pvs_with_patient(shell::Call call);

}  // namespace tavio::gdt

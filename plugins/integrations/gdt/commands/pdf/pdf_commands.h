#pragma once
// generate_gdt_pdf and generate_gdt_pdf_to_folder: a note rendered into the export folder
// under a name made from the patient and the time (or the UI's), or into a folder and under a
// name the UI gives.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/wall_clock.h"
#include "shell/call.h"

namespace tavio::gdt {

// "<stem>_<YYYYMMDD>_<HHMMSS>.pdf", the stem the sanitised patient name or "note".
std::string export_file_name(const std::optional<std::string>& patient_name,
                             const runtime::LocalTime& now);

boost::asio::awaitable<void> generate_gdt_pdf(shell::Call call);
boost::asio::awaitable<void> generate_gdt_pdf_to_folder(shell::Call call);

}  // namespace tavio::gdt

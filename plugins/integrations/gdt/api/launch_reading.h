#pragma once
// Reads the patient of one named GDT file (a file given on the command line or to the launch
// command). Unlike the folder watcher it reads note records too.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include "plugins/integrations/gdt/error.h"
#include "plugins/integrations/gdt/io/file_system.h"
#include "plugins/integrations/gdt/models/patient_data.h"

namespace tavio::gdt {

// Internal "GDT file not found: {}" when the path cannot be reached; otherwise the errors of
// reading and patient extraction.
boost::asio::awaitable<std::expected<PatientData, GdtError>> read_patient_from_gdt_file(
    FileSystem& fs, std::string path);

}  // namespace tavio::gdt

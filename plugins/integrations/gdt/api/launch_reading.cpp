/*
 * Looks the file up, parses it and extracts its patient one after another; the first step that
 * fails ends the read.
 */
#include "plugins/integrations/gdt/api/launch_reading.h"

#include <fmt/format.h>

#include "plugins/integrations/gdt/api/gdt_reader.h"
#include "plugins/integrations/gdt/api/patient_extraction.h"
#include "plugins/integrations/gdt/io/off_thread.h"

namespace tavio::gdt {

boost::asio::awaitable<std::expected<PatientData, GdtError>> read_patient_from_gdt_file(
    FileSystem& fs, std::string path) {
  const std::filesystem::path file(path);
  auto call = [&fs, file] { return fs.metadata(file); };
  auto meta = co_await off_thread(std::move(call));
  if (!meta) co_return std::unexpected(GdtError::Internal{fmt::format("GDT file not found: {}", path)});
  auto record = co_await parse_gdt_file(fs, file);
  if (!record) co_return std::unexpected(std::move(record.error()));
  // The path is moved only here because the not-found message above still needs it.
  co_return extract_patient_data(*record, std::move(path));
}

}  // namespace tavio::gdt

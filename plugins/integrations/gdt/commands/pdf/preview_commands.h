#pragma once
// generate_gdt_pdf_preview, generate_pdf_preview and cleanup_gdt_pdf_previews: previews are
// note PDFs under random names in "tavio_pdf_preview" below the temporary folder; a preview
// call removes those older than an hour, the clean-up command all of them.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "plugins/integrations/gdt/io/file_system.h"
#include "shell/call.h"

namespace tavio::gdt {

// Removes every preview file ("preview_*.pdf"); none when the folder does not exist.
std::optional<std::size_t> remove_all_previews(FileSystem& fs, const std::filesystem::path& folder);

boost::asio::awaitable<void> generate_gdt_pdf_preview(shell::Call call);
boost::asio::awaitable<void> generate_pdf_preview(shell::Call call);
boost::asio::awaitable<void> cleanup_gdt_pdf_previews(shell::Call call);

}  // namespace tavio::gdt

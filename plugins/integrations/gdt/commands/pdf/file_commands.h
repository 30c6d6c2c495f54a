#pragma once
// validate_gdt_logo and open_file: the logo check for the PDF settings, and opening an existing
// PDF file in the desktop's default viewer.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <string>

#include "plugins/integrations/gdt/error.h"
#include "shell/call.h"
#include "shell/process_launcher.h"

namespace tavio::gdt {

// The address the desktop's handler is given: "file://" and the path, percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

// Resolves the path, refuses what is not a PDF file, hands the file to the desktop's default
// handler (xdg-open, no shell) and returns without waiting for the viewer.
std::expected<void, GdtError> open_pdf_file(shell::ProcessLauncher& launcher,
                                            const std::filesystem::path& path);

boost::asio::awaitable<void> validate_gdt_logo(shell::Call call);
boost::asio::awaitable<void> open_file(shell::Call call);

}  // namespace tavio::gdt

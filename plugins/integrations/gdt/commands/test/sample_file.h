#pragma once
// generate_sample_gdt_file: drops a made-up patient record (6302, "Maria Mustermann") with a
// random suffix into a folder, as a practice system would, for trying the integration out.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "shell/plugin.h"

namespace tavio::gdt {

// The twelve lines, each ending in CR LF, UTF-8.
std::string sample_gdt_record(std::string_view suffix);

boost::asio::awaitable<void> generate_sample_gdt_file(shell::Call call);

}  // namespace tavio::gdt

#pragma once
// Takes secrets and patient data out of text bound for the crash-report service: tokens
// (bearer values, JSON web tokens, sensitive key=value pairs), the query and fragment of
// URLs, and file paths outside the product's folders, which become "<redacted>." followed by
// the file's extension.

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

namespace tavio::app::crash {

std::string scrub_text(std::string_view text,
                       std::span<const std::filesystem::path> product_folders = {});

// Scrubs every string in a JSON value (object keys stay), in place.
void scrub_json(nlohmann::json& value, std::span<const std::filesystem::path> product_folders = {});

}  // namespace tavio::app::crash

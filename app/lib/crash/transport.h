#pragma once
// One blocking POST of a JSON document to the crash-report service (libcurl). TLS is always
// verified, against `ca_file` when one is given (tests' local servers).

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tavio::app::crash {

struct PostTarget {
  std::string url;
  std::string public_key;
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds timeout{10'000};
};

// The HTTP status, or the transfer's failure text.
std::expected<long, std::string> post_json(const PostTarget& target, const std::string& body);

}  // namespace tavio::app::crash

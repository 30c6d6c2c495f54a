#pragma once
// Line-wise talk over a connected socket with a time limit on every wait: what the
// single-instance launcher and listener say to each other.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavio::shell {

// Sends all of `data`; false when the peer went away or a wait passed `timeout_ms`.
bool send_all(int fd, std::string_view data, int timeout_ms);

// Reads up to the first newline (not included); none when the peer went away, a wait passed
// `timeout_ms`, or more than `max_bytes` came without a newline.
std::optional<std::string> read_line(int fd, std::size_t max_bytes, int timeout_ms);

}  // namespace tavio::shell

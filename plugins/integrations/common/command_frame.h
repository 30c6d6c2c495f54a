#pragma once
// The frame every data command of the practice-system plugins runs once its arguments are read
// and its own line is written: find the connection (a copy taken under the plugin's lock, the
// lock released at once), answer "not connected" when there is none, run the operation on the
// copy without any plugin lock, and answer with its result or with the error object
// {message, error_code}. What "the connection" and "the operation" are belongs to each plugin
// (Genie: a client copy and an operation with its session renewal; EMIS: the worker's request
// sender and one request).
//
// `Error` has message() and an ordered to_json(const Error&) found by argument lookup.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "shell/call.h"

namespace tavio::integrations {

struct FrameLines {
  std::string_view target;
  std::string not_connected;  // error-level line when there is no connection
  std::string failed_prefix;  // error-level line before a failure's message; empty: none
};

template <typename Handle, typename Error>
using FrameOperation =
    std::function<boost::asio::awaitable<std::expected<nlohmann::ordered_json, Error>>(Handle)>;

// `connection` is awaited once; pass it and `operation` as named values (g++ 12 destroys a
// lambda written inside a co_await expression twice).
template <typename Handle, typename Error>
boost::asio::awaitable<void> run_command_frame(
    shell::Call call, FrameLines lines, boost::asio::awaitable<std::optional<Handle>> connection,
    Error not_connected, FrameOperation<Handle, Error> operation) {
  std::optional<Handle> handle = co_await std::move(connection);
  if (!handle) {
    TAVIO_ERROR(lines.target, "{}", lines.not_connected);
    call.reject_ordered(to_json(not_connected));
    co_return;
  }
  auto result = co_await operation(std::move(*handle));
  if (!result) {
    if (!lines.failed_prefix.empty()) {
      TAVIO_ERROR(lines.target, "{}{}", lines.failed_prefix, result.error().message());
    }
    call.reject_ordered(to_json(result.error()));
    co_return;
  }
  call.resolve_ordered(*result);
}

}  // namespace tavio::integrations

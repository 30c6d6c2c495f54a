#pragma once
// The frame of the EMIS data commands: the shared command frame with the worker's request
// sender copied out of EmisState, one request built with its one-shot reply sender, sent and
// answered within the command's limit.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>

#include "plugins/integrations/common/command_frame.h"
#include "plugins/integrations/emis/com/request.h"
#include "plugins/integrations/emis/commands/context.h"
#include "shell/call.h"

namespace tavio::emis {

inline constexpr std::string_view kIpcTarget = "emis::ipc";

template <typename Value>
using RequestBuilder = std::function<EmisRequest(ReplyTo<Value>)>;

// Sends the request on `sender` and waits for its reply. Com errors: "COM thread channel
// closed" (the worker takes no more requests), "COM thread response channel closed" (it
// dropped the request unanswered), "COM thread did not answer in time" (the limit passed).
template <typename Value>
boost::asio::awaitable<std::expected<Value, EmisError>> exchange(RequestSender sender,
                                                                 RequestBuilder<Value> build,
                                                                 std::chrono::milliseconds limit);

boost::asio::awaitable<void> run_emis_command(
    shell::Call call, integrations::FrameOperation<RequestSender, EmisError> operation);

// A data command whose worker answers with an EmisResponse: the frame around one request.
boost::asio::awaitable<void> run_response_command(shell::Call call, CommandContext context,
                                                  RequestBuilder<EmisResponse> build);

}  // namespace tavio::emis

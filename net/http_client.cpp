#include "net/http_client.h"

#include <fmt/format.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "net/asio_completion.h"
#include "net/client_core.h"
#include "net/curl_transfer.h"
#include "net/url.h"

namespace tavio::net {

namespace asio = boost::asio;
using detail::ClientCore;
using detail::Transfer;

namespace {

// Connects the awaiting task's cancellation slot (if any) to `on_cancel`.
template <typename Handler, typename F>
void on_cancellation(Handler& handler, F on_cancel) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  if (!slot.is_connected()) return;
  slot.assign([on_cancel = std::move(on_cancel)](asio::cancellation_type type) mutable {
    if (type != asio::cancellation_type::none) on_cancel();
  });
}

std::expected<std::shared_ptr<Transfer>, HttpError> prepare(const std::shared_ptr<ClientCore>& core,
                                                            Request request, Transfer::Mode mode) {
  if (core->options().accept_invalid_certificates) {
    std::string host = url_host(request.url);
    if (!host.empty()) core->note_unverified_host(host);
  }
  return Transfer::create(std::move(request), core->options(), mode);
}

// Stops the transfer when the coroutine waiting for it goes away without its result (its frame
// destroyed because the run time shut down). A no-op for a transfer that has ended.
class CancelOnExit {
 public:
  CancelOnExit(std::shared_ptr<ClientCore> core, std::shared_ptr<Transfer> t)
      : core_(std::move(core)), t_(std::move(t)) {}
  ~CancelOnExit() {
    if (t_) core_->cancel(std::move(t_));
  }
  void dismiss() { t_.reset(); }

 private:
  std::shared_ptr<ClientCore> core_;
  std::shared_ptr<Transfer> t_;
};

// Runs one operation of a transfer. Cancellation through the awaiting task (abort, a
// time-out around it) ends the await the Asio way, with operation_aborted thrown, so that the
// run time sees a cancelled operation rather than a value; the transfer has stopped by then.
template <typename T, typename Initiate>
asio::awaitable<std::expected<T, HttpError>> await_operation(Initiate initiate) {
  // Results go through named locals: g++ 12 mishandles temporaries in "co_return co_await".
  auto operation =
      asio::async_initiate<const asio::use_awaitable_t<>, void(std::expected<T, HttpError>)>(
          std::move(initiate), asio::use_awaitable);
  std::expected<T, HttpError> result = co_await std::move(operation);
  if (!result && result.error().kind() == HttpErrorKind::cancelled) {
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
  co_return result;
}

// Hands the transfer to the engine and waits for what `arm` gives the completion to (the whole
// response, or the head of a streamed one); a cancelled wait cancels the transfer.
template <typename T, typename Arm>
asio::awaitable<std::expected<T, HttpError>> submit_and_wait(std::shared_ptr<ClientCore> core,
                                                             std::shared_ptr<Transfer> t, Arm arm) {
  auto initiate = [core, t, arm](auto handler) {
    on_cancellation(handler, [core, weak = std::weak_ptr<Transfer>(t)] {
      if (auto locked = weak.lock()) core->cancel(std::move(locked));
    });
    asio::any_io_executor executor = asio::get_associated_executor(handler);
    arm(*t, detail::make_completion<std::expected<T, HttpError>>(std::move(handler)));
    core->submit(t, executor);
  };
  return await_operation<T>(std::move(initiate));
}

asio::awaitable<std::expected<Response, HttpError>> send_buffered(std::shared_ptr<ClientCore> core,
                                                                  Request request) {
  auto transfer = prepare(core, std::move(request), Transfer::Mode::buffered);
  if (!transfer) co_return std::unexpected(std::move(transfer.error()));
  std::shared_ptr<Transfer> t = std::move(*transfer);
  CancelOnExit guard(core, t);
  auto result = co_await submit_and_wait<Response>(
      core, t, [](Transfer& armed, auto done) { armed.set_on_complete(std::move(done)); });
  guard.dismiss();
  co_return result;
}

// One wait of a streamed body's reader: `wait` hands the body the completion and says whether
// the paused transfer may go on. `ready`, when given, takes what is there already without a
// wait: the coroutine then goes on at once, ahead of the work queued behind the transfer's end
// (the sweep of its connection's watch among it, which the next request would otherwise undo).
template <typename T, typename Wait>
asio::awaitable<std::expected<T, HttpError>> await_body(
    std::shared_ptr<ClientCore> core, std::shared_ptr<Transfer> t, Wait wait,
    std::optional<std::expected<T, HttpError>> (detail::BodyChannel::*ready)() = nullptr) {
  if (!t) {
    co_return std::unexpected(HttpError(HttpErrorKind::other, "the response was moved away"));
  }
  if (ready) {
    if (auto now = (t->body().*ready)()) co_return std::move(*now);
  }
  auto initiate = [core, t, wait](auto handler) {
    on_cancellation(handler, [t] { t->body().cancel_wait(); });
    if (wait(t->body(), detail::make_completion<std::expected<T, HttpError>>(std::move(handler)))) {
      core->resume(t);
    }
  };
  auto result = co_await await_operation<T>(std::move(initiate));
  co_return result;
}

}  // namespace

std::expected<HttpClient, HttpError> HttpClient::create(ClientOptions options) {
  auto core = ClientCore::create(std::move(options));
  if (!core) return std::unexpected(std::move(core.error()));
  return HttpClient(std::move(*core));
}

const ClientOptions& HttpClient::options() const { return core_->options(); }

std::size_t HttpClient::active_transfers_for_test() const { return core_->active(); }

asio::awaitable<std::expected<Response, HttpError>> HttpClient::send(Request request) const {
  return send_buffered(core_, std::move(request));
}

asio::awaitable<std::expected<StreamingResponse, HttpError>> HttpClient::send_streaming(
    Request request) const {
  // A coroutine of its own would capture `this`; the handle is copied instead.
  return [](std::shared_ptr<ClientCore> core,
            Request request) -> asio::awaitable<std::expected<StreamingResponse, HttpError>> {
    auto transfer = prepare(core, std::move(request), Transfer::Mode::streaming);
    if (!transfer) co_return std::unexpected(std::move(transfer.error()));
    std::shared_ptr<Transfer> t = std::move(*transfer);
    CancelOnExit guard(core, t);
    auto head = co_await submit_and_wait<ResponseHead>(
        core, t, [](Transfer& armed, auto done) { armed.set_on_head(std::move(done)); });
    // Failed or cancelled while waiting for the head: the guard stops the transfer too.
    if (!head) co_return std::unexpected(std::move(head.error()));
    guard.dismiss();
    std::expected<StreamingResponse, HttpError> out(
        StreamingResponse(std::move(core), std::move(t), std::move(*head)));
    co_return out;
  }(core_, std::move(request));
}

StreamingResponse::StreamingResponse(std::shared_ptr<ClientCore> core,
                                     std::shared_ptr<Transfer> transfer, ResponseHead head)
    : core_(std::move(core)), transfer_(std::move(transfer)), head_(std::move(head)) {}

StreamingResponse::StreamingResponse(StreamingResponse&&) noexcept = default;

StreamingResponse& StreamingResponse::operator=(StreamingResponse&& other) noexcept {
  if (this != &other) {
    if (core_ && transfer_) core_->cancel(transfer_);
    core_ = std::move(other.core_);
    transfer_ = std::move(other.transfer_);
    head_ = std::move(other.head_);
  }
  return *this;
}

StreamingResponse::~StreamingResponse() {
  if (core_ && transfer_) core_->cancel(transfer_);
}

asio::awaitable<std::expected<std::optional<std::string>, HttpError>>
StreamingResponse::next_chunk() {
  return await_body<std::optional<std::string>>(
      core_, transfer_,
      [](detail::BodyChannel& body, auto done) { return body.next(std::move(done)); });
}

asio::awaitable<std::expected<std::string, HttpError>> StreamingResponse::read_to_end() {
  return await_body<std::string>(
      core_, transfer_,
      [](detail::BodyChannel& body, auto done) { return body.rest(std::move(done)); },
      &detail::BodyChannel::rest_if_ended);
}

}  // namespace tavio::net

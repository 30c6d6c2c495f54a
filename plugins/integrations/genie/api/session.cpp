#include "plugins/integrations/genie/api/session.h"

#include "base/log.h"
#include "plugins/integrations/genie/api/crash_reports.h"
#include "runtime/notify.h"

namespace tavio::genie {

namespace {
constexpr const char* kBreadcrumbCategory = "genie.session";
}  // namespace

bool is_session_expired(const GenieError& error) {
  auto code = error.api_code();
  return code && (*code == 10128 || *code == -15777);
}

struct RenewalState::Completed {
  // Wakes the tasks registered when a renewal ends, and no later one.
  runtime::Notify notify;
};

struct RenewalState::Ticket::Waiting {
  boost::asio::awaitable<void> notified;
};

RenewalState::RenewalState() : completed_(std::make_unique<Completed>()) {}
RenewalState::~RenewalState() = default;

RenewalState::Ticket RenewalState::enter() {
  Ticket ticket;
  std::lock_guard lock(mutex_);
  if (in_progress_) {
    // Registered before the flag's lock is released, so an end in between still wakes it.
    ticket.waiting_ =
        std::make_unique<Ticket::Waiting>(Ticket::Waiting{completed_->notify.notified()});
  } else {
    in_progress_ = true;
    ticket.renewer_ = this;
  }
  return ticket;
}

bool RenewalState::in_progress() const {
  std::lock_guard lock(mutex_);
  return in_progress_;
}

RenewalState::Ticket::Ticket(Ticket&& other) noexcept
    : renewer_(std::exchange(other.renewer_, nullptr)), waiting_(std::move(other.waiting_)) {}

RenewalState::Ticket::~Ticket() { finish(); }

void RenewalState::Ticket::finish() {
  auto* state = std::exchange(renewer_, nullptr);
  if (state == nullptr) return;
  {
    std::lock_guard lock(state->mutex_);
    state->in_progress_ = false;
  }
  state->completed_->notify.notify_waiters();
}

boost::asio::awaitable<void> RenewalState::Ticket::wait_completed() {
  if (!waiting_) co_return;
  co_await std::move(waiting_->notified);
}

boost::asio::awaitable<bool> SoapClient::renew_session_shared() const {
  auto handler = renewal_handler ? renewal_handler->get() : nullptr;
  if (!handler || !renewal) co_return false;
  auto state = renewal;  // keeps the state alive for the whole call
  auto crash = crash_reports;

  auto ticket = state->enter();
  if (!ticket.is_renewer()) {
    TAVIO_DEBUG("genie::soap", "Session renewal in progress, waiting...");
    co_await ticket.wait_completed();
    TAVIO_DEBUG("genie::soap", "Renewal completed by another task");
    co_return true;
  }

  TAVIO_INFO("genie::soap", "Attempting automatic session renewal...");
  if (crash) {
    crash->add_breadcrumb(kBreadcrumbCategory, CrashLevel::warning,
                          "Session expired, attempting renewal");
  }
  auto renewed = co_await (*handler)();
  ticket.finish();
  if (renewed) {
    if (crash) {
      crash->add_breadcrumb(kBreadcrumbCategory, CrashLevel::info, "Session renewed successfully");
    }
    co_return true;
  }
  auto text = "Session renewal failed: " + renewed.error().message();
  TAVIO_ERROR("genie::soap", "{}", text);
  if (crash) crash->add_breadcrumb(kBreadcrumbCategory, CrashLevel::error, std::move(text));
  co_return false;
}

namespace detail {

boost::asio::awaitable<bool> renew_for_retry(const SoapClient& soap, const GenieError& error) {
  if (!is_session_expired(error)) co_return false;
  TAVIO_INFO("genie::soap", "Session expired (code: {}), attempting auto-renewal...",
             error.api_code().value_or(0));
  // Awaited into a variable: g++ 12 miscompiles a co_await inside an if condition here.
  bool renewed = co_await soap.renew_session_shared();
  if (!renewed) co_return false;
  TAVIO_DEBUG("genie::soap", "Retrying request with renewed session...");
  co_return true;
}

}  // namespace detail
}  // namespace tavio::genie

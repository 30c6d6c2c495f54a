#include "plugins/rpa/commands/element.h"

#include <chrono>

#include "base/log.h"
#include "plugins/rpa/lib/command_frame.h"
#include "plugins/rpa/platform/rpa_platform.h"
#include "plugins/rpa/types/selector_json.h"
#include "runtime/runtime.h"

namespace tavio::rpa {
namespace {

struct FindCall {
  std::string session_id;
  ElementSelector selector;
  std::optional<FindOptions> options;
};

// Decodes the three keys; false when the call has been rejected.
bool decode(shell::Call& call, FindCall& out) {
  auto session_id = call.arg<std::string>("sessionId");
  if (!session_id) return (void)call.reject(session_id.error()), false;
  auto selector_json = call.arg<nlohmann::json>("selector");
  if (!selector_json) return (void)call.reject(selector_json.error()), false;
  auto selector = decode_selector(*selector_json);
  if (!selector) return (void)call.reject(call.invalid_args("selector", selector.error())), false;
  auto options_json = call.optional_arg<nlohmann::json>("options");
  if (!options_json) return (void)call.reject(options_json.error()), false;
  if (*options_json) {
    auto options = decode_find_options(**options_json);
    if (!options) return (void)call.reject(call.invalid_args("options", options.error())), false;
    out.options = std::move(*options);
  }
  out.session_id = std::move(*session_id);
  out.selector = std::move(*selector);
  return true;
}

using Matches = RpaResult<std::vector<ElementMatch>>;

// A search reads what it found within a short time of its own: a rectangle not read in it came
// back as nothing, and would be answered as 0x0 at the screen's corner. It is read again now
// the search is over (bounded by each call's own time-out); a match whose application still
// does not answer is not answered at all.
std::vector<ElementMatch> placed(const RpaPlatform& platform, std::vector<ElementMatch> matches) {
  std::unique_ptr<ElementActions> actions;
  std::vector<ElementMatch> out;
  for (auto& match : matches) {
    auto& rect = match.info.bounding_rect;
    if (rect == BoundingRect{}) {
      if (!actions) actions = new_element_actions(platform);
      auto read = actions->bounding_rect(match.element, 0);
      if (!read && read.error().kind() == RpaError::Kind::timeout) continue;
      if (read) rect = *read;
    }
    out.push_back(std::move(match));
  }
  return out;
}

// The search on the platform's pausing pool (it polls for up to 30 s), then the registration
// of what it found under new handles.
// How long a search took to answer, from its command's arrival: a search promises its answer
// within a tenth of a second of its time-out, and this is the program's own measure of it.
struct AnswerTime {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::uint64_t timeout_ms = 0;
  ~AnswerTime() {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    TAVIO_DEBUG("rpa::search", "[rpa] search answered in {} ms (time-out {} ms)", took.count(),
                timeout_ms);
  }
};

boost::asio::awaitable<void> search(shell::Call call, FindCall args, bool all) {
  AnswerTime answer_time;
  if (auto valid = validate_selector(args.selector); !valid) {
    answer(call, std::unexpected(valid.error()));
    co_return;
  }
  auto state = session_state_of(call);
  if (!state) co_return;
  auto platform = platform_of(call);
  if (!platform) co_return;
  // The search's time starts here, whatever the wait for the session and the pool takes.
  const auto since = platform->uia.clock->now();
  auto checked = co_await validate_session_async(*state, args.session_id);
  if (!checked) {
    answer(call, std::unexpected(checked.error()));
    co_return;
  }
  std::uint64_t limit = 1;
  if (all) {
    auto max_results = FindOptions::effective_max_results(args.options);
    if (!max_results) {
      answer(call, std::unexpected(max_results.error()));
      co_return;
    }
    limit = *max_results;
  }
  const std::optional<std::uint64_t> window =
      args.options ? args.options->window_handle : std::nullopt;
  const std::uint64_t timeout_ms = FindOptions::effective_timeout_ms(args.options);
  answer_time.timeout_ms = timeout_ms;
  std::move_only_function<Matches()> job = [platform, state, session_id = args.session_id,
                                            selector = args.selector, window, timeout_ms, limit,
                                            all, since]() -> Matches {
    if (auto active = require_active_session(*state, session_id); !active) {
      return std::unexpected(active.error());
    }
    auto finder = new_element_finder(*platform);
    if (all) {
      auto found = finder->find_all(window, selector, limit, timeout_ms, since);
      if (!found) return found;
      return placed(*platform, std::move(*found));
    }
    auto first = finder->find_first(window, selector, timeout_ms, since);
    if (!first) return std::unexpected(first.error());
    std::vector<ElementMatch> one;
    one.push_back(std::move(*first));
    one = placed(*platform, std::move(one));
    if (one.empty()) return std::unexpected(RpaError::element_not_found(0));
    return one;
  };
  std::expected<Matches, std::string> joined;
  {
    auto busy = call.app.runtime().hold_busy();
    joined = co_await run_on_pool<Matches>(*platform->pausing_pool, std::move(job));
  }
  if (!joined) {
    answer(call, std::unexpected(RpaError::internal("Task join error: " + joined.error())));
    co_return;
  }
  if (!*joined) {
    answer(call, std::unexpected(joined->error()));
    co_return;
  }
  std::vector<std::pair<ElementInfo, StoredElement>> found;
  for (auto& match : **joined) {
    found.emplace_back(std::move(match.info), StoredElement{window, std::move(match.element)});
  }
  joined->value().clear();
  auto registered = co_await register_found_elements(*state, args.session_id, std::move(found));
  if (!registered) {
    answer(call, std::unexpected(registered.error()));
    co_return;
  }
  if (!all) {
    answer(call, serialize(registered->front()));
    co_return;
  }
  auto out = nlohmann::ordered_json::array();
  for (const auto& element : *registered) out.push_back(serialize(element));
  answer(call, out);
}

}  // namespace

boost::asio::awaitable<void> find_element_command(shell::Call call) {
  FindCall args;
  if (!decode(call, args)) co_return;
  co_await search(std::move(call), std::move(args), false);
}

boost::asio::awaitable<void> find_all_elements_command(shell::Call call) {
  FindCall args;
  if (!decode(call, args)) co_return;
  co_await search(std::move(call), std::move(args), true);
}

}  // namespace tavio::rpa

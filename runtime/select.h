#pragma once
// Waits for the first of several branches and returns which one it was, with its outcome, as
// the index and value of a std::variant. Channel branches are checked without blocking and only
// the returned outcome is taken, so a value another branch did not return stays in its channel
// for the next wait. select_biased() checks the branches in the order given; select() starts
// every check at a random branch and goes on cyclically, so that no ready branch is passed over
// for long.
//
//   on(receiver)        mpsc, broadcast, oneshot: its try_recv() outcome (value, lagged, closed)
//   on(watch_receiver)  its try_changed() outcome; the change is marked seen
//   on(token)           std::monostate once the CancellationToken is cancelled
//   on(interval)        the due time of the Interval's next tick, which it takes
//   after(d), at(t)     std::monostate once that time has come on the run time's clock
//   an awaitable<T>     its value (std::monostate for void); started at once and cancelled if
//                       another branch wins, so pass only operations that lose nothing when
//                       cancelled or when their outcome goes untaken (a sleep, a join, a
//                       notify_waiters() wake-up; not a notify_one() permit, which a task that
//                       ended beside the winning branch takes with it: use a channel)
//
// branch.when(false) leaves a branch out of this wait. branch.accept(pred) turns an outcome for
// which pred(outcome) is false into "this branch is out for the rest of this wait" (a failed
// receive, say) instead of an end. Predicates must not capture by value anything with a
// destructor: g++ 12 destroys such lambdas twice inside a co_await expression.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/cancellation_token.h"
#include "runtime/channel_error.h"
#include "runtime/channel_wait.h"
#include "runtime/time.h"
#include "runtime/wait_queue.h"
#include "runtime/watch.h"

namespace tavio::runtime {

namespace detail {

// A uniformly drawn number below `n`, from a generator private to the calling thread.
std::size_t random_below(std::size_t n);

struct AcceptAll {
  template <typename T>
  bool operator()(const T&) const {
    return true;
  }
};

template <typename Receiver>
struct RecvSource {
  using Outcome = decltype(std::declval<Receiver&>().try_recv());
  Receiver* receiver;

  std::optional<Outcome> poll() {
    auto outcome = receiver->try_recv();
    if (!outcome && outcome.error().is(ChannelError::Kind::empty)) return std::nullopt;
    return outcome;
  }
  void add_targets(std::vector<WaitTarget>& targets) const {
    targets.push_back(receiver->readiness());
  }
  std::optional<TimePoint> deadline() const { return std::nullopt; }
};

template <typename T>
struct ChangedSource {
  using Outcome = std::expected<void, ChannelError>;
  watch::Receiver<T>* receiver;

  std::optional<Outcome> poll() {
    auto outcome = receiver->try_changed();
    if (!outcome && outcome.error().is(ChannelError::Kind::empty)) return std::nullopt;
    return outcome;
  }
  void add_targets(std::vector<WaitTarget>& targets) const {
    targets.push_back(receiver->readiness());
  }
  std::optional<TimePoint> deadline() const { return std::nullopt; }
};

struct TokenSource {
  using Outcome = std::monostate;
  CancellationToken token;

  std::optional<Outcome> poll() {
    if (!token.is_cancelled()) return std::nullopt;
    return std::monostate{};
  }
  void add_targets(std::vector<WaitTarget>& targets) const { targets.push_back(token.readiness()); }
  std::optional<TimePoint> deadline() const { return std::nullopt; }
};

struct DeadlineSource {
  using Outcome = std::monostate;
  TimePoint at;

  std::optional<Outcome> poll() {
    if (now() < at) return std::nullopt;
    return std::monostate{};
  }
  void add_targets(std::vector<WaitTarget>&) const {}
  std::optional<TimePoint> deadline() const { return at; }
};

// Due is checked without waiting; the tick itself is then taken with the interval's own tick().
struct IntervalSource {
  using Outcome = TimePoint;
  Interval* interval;

  bool due() const { return now() >= interval->next_due(); }
  boost::asio::awaitable<TimePoint> take() { return interval->tick(); }
  void add_targets(std::vector<WaitTarget>&) const {}
  std::optional<TimePoint> deadline() const { return interval->next_due(); }
};

// Runs beside the select as a task of its own; its outcome is checked like the others'.
template <typename T>
struct TaskSource {
  using Outcome = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  using Task = boost::asio::awaitable<T>;
  Task task;
};

template <typename S>
struct is_task_source : std::false_type {};
template <typename T>
struct is_task_source<TaskSource<T>> : std::true_type {};

}  // namespace detail

template <typename Source, typename Filter = detail::AcceptAll>
struct SelectBranch {
  using Outcome = typename Source::Outcome;

  Source source;
  Filter filter{};
  bool enabled = true;

  SelectBranch when(bool on) && {
    enabled = on;
    return std::move(*this);
  }

  template <typename Pred>
  SelectBranch<Source, Pred> accept(Pred pred) && {
    return SelectBranch<Source, Pred>{std::move(source), std::move(pred), enabled};
  }
};

template <typename T>
auto on(watch::Receiver<T>& receiver) {
  return SelectBranch<detail::ChangedSource<T>>{detail::ChangedSource<T>{&receiver}};
}

template <typename Receiver>
requires requires(Receiver& r) {
  r.try_recv();
  r.readiness();
}
auto on(Receiver& receiver) {
  return SelectBranch<detail::RecvSource<Receiver>>{detail::RecvSource<Receiver>{&receiver}};
}

inline auto on(const CancellationToken& token) {
  return SelectBranch<detail::TokenSource>{detail::TokenSource{token}};
}

inline auto on(Interval& interval) {
  return SelectBranch<detail::IntervalSource>{detail::IntervalSource{&interval}};
}

inline auto at(TimePoint deadline) {
  return SelectBranch<detail::DeadlineSource>{detail::DeadlineSource{deadline}};
}

// The time is measured from this call.
inline auto after(Duration duration) { return at(saturating_add(now(), duration)); }

template <typename T>
auto on(boost::asio::awaitable<T> task) {
  return SelectBranch<detail::TaskSource<T>>{detail::TaskSource<T>{std::move(task)}};
}

namespace detail {

template <typename B>
struct as_branch {
  using type = B;
  static B make(B branch) { return branch; }
};
template <typename T>
struct as_branch<boost::asio::awaitable<T>> {
  using type = SelectBranch<TaskSource<T>>;
  static type make(boost::asio::awaitable<T> task) { return on(std::move(task)); }
};

// What the awaitable branches of one select share with the tasks that run them.
template <typename... Outcomes>
struct SelectTasks {
  struct Slot {
    bool started = false;
    bool ended = false;
    bool done = false;  // an outcome (or failure) waits to be taken
    std::optional<std::variant<Outcomes...>> outcome;
    std::exception_ptr error;
  };

  std::mutex mutex;
  std::array<Slot, sizeof...(Outcomes)> slots;
  std::array<boost::asio::cancellation_signal, sizeof...(Outcomes)> signals;
  std::size_t running = 0;
  std::size_t finished = 0;  // grows with every task that ends
  std::size_t seen = 0;      // `finished` when the select last looked
  WaitQueue waiters;

  bool news() const { return finished != seen; }

  WaitTarget target(const std::shared_ptr<SelectTasks>& self) {
    return wait_target<&SelectTasks::news>(self, waiters, *this);
  }
};

template <bool Fair, typename... Branches>
class Selection {
 public:
  using Result = std::variant<typename Branches::Outcome...>;
  static constexpr std::size_t kCount = sizeof...(Branches);

  explicit Selection(Branches... branches) : branches_(std::move(branches)...) {
    static_assert(kCount > 0, "select needs at least one branch");
  }

  boost::asio::awaitable<Result> run() {
    auto executor = co_await boost::asio::this_coro::executor;
    start_tasks(executor, std::make_index_sequence<kCount>{});
    std::optional<Result> result;
    std::exception_ptr failure;
    try {
      result = co_await decide();
    } catch (...) {
      failure = std::current_exception();
    }
    if (tasks_) {
      // Also when this select is being cancelled: the tasks may use what the caller lent them,
      // so they must have ended before it returns.
      const bool throws = co_await boost::asio::this_coro::throw_if_cancelled();
      co_await boost::asio::this_coro::throw_if_cancelled(false);
      co_await stop_tasks();
      co_await boost::asio::this_coro::throw_if_cancelled(throws);
    }
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
  }

 private:
  using Tasks = SelectTasks<typename Branches::Outcome...>;

  template <std::size_t I>
  using BranchAt = std::tuple_element_t<I, std::tuple<Branches...>>;
  template <std::size_t I>
  using SourceAt = decltype(BranchAt<I>::source);

  template <std::size_t I>
  static constexpr bool is_task = is_task_source<SourceAt<I>>::value;
  template <std::size_t I>
  static constexpr bool takes_async = std::is_same_v<SourceAt<I>, IntervalSource>;

  boost::asio::awaitable<Result> decide() {
    std::vector<WaitTarget> targets;
    for (;;) {
      auto checked = check();
      if (checked.result) co_return std::move(*checked.result);
      if (checked.take_async) {
        auto taken = co_await take_table()[*checked.take_async](*this);
        if (taken) co_return std::move(*taken);
        continue;
      }
      targets.clear();
      std::optional<TimePoint> deadline;
      collect(targets, deadline, std::make_index_sequence<kCount>{});
      if (targets.empty() && !deadline) {
        throw std::logic_error("select: every branch is out and none can wake it");
      }
      co_await wait_any(targets, deadline);
    }
  }

  struct Checked {
    std::optional<Result> result;
    std::optional<std::size_t> take_async;
  };

  Checked check() {
    if (tasks_) {
      std::lock_guard lock(tasks_->mutex);
      tasks_->seen = tasks_->finished;
    }
    Checked checked;
    const std::size_t start = Fair ? random_below(kCount) : 0;
    for (std::size_t k = 0; k < kCount && !checked.result && !checked.take_async; ++k) {
      check_at((start + k) % kCount, checked, std::make_index_sequence<kCount>{});
    }
    return checked;
  }

  template <std::size_t... I>
  void check_at(std::size_t index, Checked& checked, std::index_sequence<I...>) {
    ((index == I ? check_one<I>(checked) : void()), ...);
  }

  template <std::size_t I>
  void check_one(Checked& checked) {
    auto& branch = std::get<I>(branches_);
    if (!branch.enabled) return;
    if constexpr (takes_async<I>) {
      if (branch.source.due()) checked.take_async = I;
    } else {
      auto outcome = poll<I>();
      if (!outcome) return;
      if (!branch.filter(*outcome)) {
        branch.enabled = false;
        return;
      }
      checked.result.emplace(std::in_place_index<I>, std::move(*outcome));
    }
  }

  template <std::size_t I>
  std::optional<typename BranchAt<I>::Outcome> poll() {
    if constexpr (is_task<I>) {
      std::lock_guard lock(tasks_->mutex);
      auto& slot = tasks_->slots[I];
      if (!slot.done) return std::nullopt;
      if (slot.error) std::rethrow_exception(slot.error);
      slot.done = false;  // taken
      return std::move(std::get<I>(*slot.outcome));
    } else {
      return std::get<I>(branches_).source.poll();
    }
  }

  using TakeFn = boost::asio::awaitable<std::optional<Result>> (*)(Selection&);

  template <std::size_t I>
  static boost::asio::awaitable<std::optional<Result>> take_at(Selection& self) {
    if constexpr (takes_async<I>) {
      auto& branch = std::get<I>(self.branches_);
      auto outcome = co_await branch.source.take();
      if (!branch.filter(outcome)) {
        branch.enabled = false;
        co_return std::nullopt;
      }
      co_return Result(std::in_place_index<I>, std::move(outcome));
    } else {
      throw std::logic_error("select: no asynchronous take for this branch");
    }
  }

  template <std::size_t... I>
  static constexpr std::array<TakeFn, kCount> make_take_table(std::index_sequence<I...>) {
    return {&take_at<I>...};
  }
  static const std::array<TakeFn, kCount>& take_table() {
    static constexpr auto table = make_take_table(std::make_index_sequence<kCount>{});
    return table;
  }

  template <std::size_t... I>
  void collect(std::vector<WaitTarget>& targets, std::optional<TimePoint>& deadline,
               std::index_sequence<I...>) {
    bool tasks_running = false;
    (
        [&] {
          auto& branch = std::get<I>(branches_);
          if (!branch.enabled) return;
          if constexpr (is_task<I>) {
            tasks_running = true;
          } else {
            branch.source.add_targets(targets);
            if (auto due = branch.source.deadline(); due && (!deadline || *due < *deadline)) {
              deadline = due;
            }
          }
        }(),
        ...);
    if (tasks_running) targets.push_back(tasks_->target(tasks_));
  }

  template <std::size_t... I>
  void start_tasks(const boost::asio::any_io_executor& executor, std::index_sequence<I...>) {
    (start_task<I>(executor), ...);
  }

  template <std::size_t I>
  void start_task(const boost::asio::any_io_executor& executor) {
    if constexpr (is_task<I>) {
      auto& branch = std::get<I>(branches_);
      if (!branch.enabled) return;
      if (!tasks_) tasks_ = std::make_shared<Tasks>();
      {
        std::lock_guard lock(tasks_->mutex);
        ++tasks_->running;
        tasks_->slots[I].started = true;
      }
      auto finish = [tasks = tasks_](std::exception_ptr error, auto... value) {
        std::lock_guard lock(tasks->mutex);
        auto& slot = tasks->slots[I];
        slot.ended = true;
        slot.done = true;
        slot.error = error;
        if (!error) {
          if constexpr (sizeof...(value) == 0) {
            slot.outcome.emplace(std::in_place_index<I>);
          } else {
            slot.outcome.emplace(std::in_place_index<I>, std::move(value)...);
          }
        }
        --tasks->running;
        ++tasks->finished;
        tasks->waiters.wake_all();
      };
      boost::asio::co_spawn(
          executor, std::move(branch.source.task),
          boost::asio::bind_cancellation_slot(tasks_->signals[I].slot(), std::move(finish)));
    }
  }

  // Cancels the tasks that did not win and waits until they have all ended. Runs with
  // throw_if_cancelled off.
  boost::asio::awaitable<void> stop_tasks() {
    for (std::size_t i = 0; i < kCount; ++i) {
      bool running;
      {
        std::lock_guard lock(tasks_->mutex);
        running = tasks_->slots[i].started && !tasks_->slots[i].ended;
      }
      // Only a running task: a finished one's slot may still name its last operation.
      if (running) tasks_->signals[i].emit(boost::asio::cancellation_type::terminal);
    }
    for (;;) {
      {
        std::lock_guard lock(tasks_->mutex);
        if (tasks_->running == 0) break;
        tasks_->seen = tasks_->finished;
      }
      auto target = tasks_->target(tasks_);
      try {
        co_await wait_any(std::span<const WaitTarget>(&target, 1));
      } catch (const boost::system::system_error&) {
        // Cancelled again while waiting: the tasks still have to end first.
      }
    }
  }

  std::tuple<Branches...> branches_;
  std::shared_ptr<Tasks> tasks_;
};

template <bool Fair, typename... B>
auto make_selection(B... branches) {
  return Selection<Fair, typename as_branch<B>::type...>(
      as_branch<B>::make(std::move(branches))...);
}

template <bool Fair, typename... B>
boost::asio::awaitable<std::variant<typename as_branch<B>::type::Outcome...>> run_selection(
    B... branches) {
  auto selection = make_selection<Fair>(std::move(branches)...);
  co_return co_await selection.run();
}

}  // namespace detail

template <typename... B>
auto select_biased(B... branches) {
  return detail::run_selection<false>(std::move(branches)...);
}

template <typename... B>
auto select(B... branches) {
  return detail::run_selection<true>(std::move(branches)...);
}

}  // namespace tavio::runtime

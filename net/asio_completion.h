#pragma once
// Internal: turns an Asio completion handler into a plain callback that may be called from any
// thread. The call posts the handler to its own executor (keeping that executor's work count
// up until then) and detaches its cancellation slot there, on the handler's own thread.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <functional>
#include <utility>

namespace tavio::net::detail {

template <typename T>
using Callback = std::move_only_function<void(T)>;

template <typename T, typename Handler>
Callback<T> make_completion(Handler handler) {
  auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                  boost::asio::execution::outstanding_work.tracked);
  return [handler = std::move(handler), work = std::move(work)](T value) mutable {
    boost::asio::post(work, [handler = std::move(handler), value = std::move(value)]() mutable {
      boost::asio::get_associated_cancellation_slot(handler).clear();
      std::move(handler)(std::move(value));
    });
  };
}

}  // namespace tavio::net::detail

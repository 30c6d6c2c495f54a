#pragma once
// A page of the headless backend, driven from C++ instead of a web view. It speaks the same
// wire contract as the page-side script (ipc_message.h): calls go out as page messages and
// answers and events come back as core->page messages. Thread-safe: tests call it from their
// own thread while the loop runs on another.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc_message.h"

namespace tavio::shell {

class HeadlessPage {
 public:
  // Hands a page message to the backend (which adds label and origin). False once the loop
  // has ended.
  using Sender = std::function<bool(std::string label, std::string origin, std::string message)>;
  // Hands a call that needs no reading to the backend, as the call a page message would be
  // read into (the backend adds the labels).
  using CallSender = std::function<bool(std::string label, std::string origin, IpcRequest call)>;

  HeadlessPage(std::string label, std::string url);
  virtual ~HeadlessPage() = default;

  const std::string& label() const { return label_; }
  std::string url() const;
  // The window navigated (its own navigate(), or a test standing for a foreign page): later
  // calls carry this URL as their origin.
  void set_url(std::string url);

  // Calls a command as the page-side script would. The future holds the core's answer; it is
  // broken when the loop ended before answering.
  std::future<IpcReply> invoke(std::string cmd, nlohmann::json payload = nlohmann::json::object());
  std::future<IpcReply> invoke_bytes(std::string cmd, Bytes bytes);
  // "plugin:event|listen" with a fresh handler id; the answer holds the listener id.
  std::future<IpcReply> listen(std::string event);
  // Posts `text` as it is, as a faulty page script could; the future holds an answer to the
  // call `answer_id` (pick one above the ids invoke() has used), should one come.
  std::future<IpcReply> post_text_for_test(std::string text, std::uint64_t answer_id);

  // Events that reached this page through its listeners, in arrival order.
  std::vector<PageEventMessage> events() const;
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const;

  // Backend side, main thread.
  void attach(Sender sender, CallSender call_sender = {});
  virtual void deliver(const std::string& message);
  // An answer as the core gave it; by default read as a web page would read its message.
  virtual void deliver_reply(IpcReply reply) { deliver(encode_reply(reply)); }
  virtual void observe_event(std::string_view event, const nlohmann::json& payload) {
    (void)event;
    (void)payload;
  }

 protected:
  // A subclass may answer replies itself; the default fulfils the invoke() futures.
  virtual void on_reply(IpcReply reply);
  // Sends a call without waiting for its answer (which reaches on_reply). False once the
  // loop has ended.
  std::uint64_t next_call_id();
  bool post_call(std::uint64_t id, std::string_view cmd, const InvokeBody& body);
  // The same without writing the call as a message for the core to read back; answered as
  // post_call's would be.
  bool post_call_unencoded(std::uint64_t id, std::string cmd, InvokeBody body);

 private:
  std::future<IpcReply> send(std::string cmd, InvokeBody body);
  bool post_text(std::string text);

  std::string label_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string url_;
  Sender sender_;
  CallSender call_sender_;
  std::uint64_t next_id_ = 1;
  std::uint64_t next_handler_ = 1;
  std::map<std::uint64_t, std::promise<IpcReply>> pending_;
  std::vector<PageEventMessage> events_;
};

}  // namespace tavio::shell

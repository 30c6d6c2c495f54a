/*
 * Turns C++ calls into page messages and pairs the answers with futures by call id. A call
 * registers a promise in pending_, then goes out through the sender given to attach(); deliver()
 * later decodes what the core sends back, so that a reply fulfils its promise and an event joins
 * the log. One mutex guards this state and is released while senders run and promises are
 * fulfilled. Before attach(), posting fails and the futures break.
 */
#include "shell/headless/headless_page.h"

#include "base/log.h"

namespace tavio::shell {

HeadlessPage::HeadlessPage(std::string label, std::string url)
    : label_(std::move(label)), url_(std::move(url)) {}

std::string HeadlessPage::url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

void HeadlessPage::set_url(std::string url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

void HeadlessPage::attach(Sender sender, CallSender call_sender) {
  std::lock_guard lock(mutex_);
  sender_ = std::move(sender);
  call_sender_ = std::move(call_sender);
}

std::uint64_t HeadlessPage::next_call_id() {
  std::lock_guard lock(mutex_);
  return next_id_++;
}

bool HeadlessPage::post_call(std::uint64_t id, std::string_view cmd, const InvokeBody& body) {
  return post_text(encode_page_message(cmd, id, body));
}

bool HeadlessPage::post_call_unencoded(std::uint64_t id, std::string cmd, InvokeBody body) {
  CallSender call_sender;
  std::string url;
  {
    std::lock_guard lock(mutex_);
    call_sender = call_sender_;
    url = url_;
  }
  // A call the core would refuse to read takes the message road, so it is refused as such.
  if (!call_sender || cmd.empty()) return post_call(id, cmd, body);
  IpcRequest call;
  call.cmd = std::move(cmd);
  call.body = std::move(body);
  call.id = id;
  return call_sender(label_, std::move(url), std::move(call));
}

bool HeadlessPage::post_text(std::string text) {
  Sender sender;
  std::string url;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the sender runs unlocked; one that leads back into this page would
    // otherwise deadlock on mutex_.
    sender = sender_;
    url = url_;
  }
  return sender && sender(label_, url, std::move(text));
}

std::future<IpcReply> HeadlessPage::post_text_for_test(std::string text, std::uint64_t answer_id) {
  std::promise<IpcReply> promise;
  auto future = promise.get_future();
  {
    std::lock_guard lock(mutex_);
    // Registered before the text is posted, as the loop thread may answer before post_text()
    // returns. Reusing a pending id drops the older promise, which breaks its future.
    pending_.insert_or_assign(answer_id, std::move(promise));
  }
  if (!post_text(std::move(text))) {
    std::lock_guard lock(mutex_);
    pending_.erase(answer_id);
  }
  return future;
}

std::future<IpcReply> HeadlessPage::send(std::string cmd, InvokeBody body) {
  std::promise<IpcReply> promise;
  auto future = promise.get_future();
  std::uint64_t id = next_call_id();
  {
    std::lock_guard lock(mutex_);
    pending_.emplace(id, std::move(promise));
  }
  if (!post_call(id, cmd, body)) {
    std::lock_guard lock(mutex_);
    pending_.erase(id);  // breaks the future
  }
  return future;
}

std::future<IpcReply> HeadlessPage::invoke(std::string cmd, nlohmann::json payload) {
  return send(std::move(cmd), InvokeBody{std::move(payload)});
}

std::future<IpcReply> HeadlessPage::invoke_bytes(std::string cmd, Bytes bytes) {
  return send(std::move(cmd), InvokeBody{std::move(bytes)});
}

std::future<IpcReply> HeadlessPage::listen(std::string event) {
  std::uint64_t handler;
  {
    std::lock_guard lock(mutex_);
    // Counted apart from call ids: on a fresh page, listen(), invoke(), listen() send handlers 1
    // and 2 in calls 1 and 3.
    handler = next_handler_++;
  }
  return invoke("plugin:event|listen", {{"event", std::move(event)}, {"handler", handler}});
}

std::vector<PageEventMessage> HeadlessPage::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// Counts the events since the page was made, not new ones: with 2 already received, waiting for
// one more needs a count of 3. False on timeout.
bool HeadlessPage::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

void HeadlessPage::deliver(const std::string& message) {
  auto delivery = decode_page_delivery(message);
  if (!delivery) {
    TAVIO_ERROR("shell::headless", "page {} got a malformed message: {}", label_, delivery.error());
    return;
  }
  if (auto* reply = std::get_if<IpcReply>(&*delivery)) {
    on_reply(std::move(*reply));
    return;
  }
  std::lock_guard lock(mutex_);
  events_.push_back(std::get<PageEventMessage>(std::move(*delivery)));
  changed_.notify_all();
}

void HeadlessPage::on_reply(IpcReply reply) {
  std::promise<IpcReply> promise;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(reply.id);
    if (it == pending_.end()) return;  // an answer for a call of an earlier document
    promise = std::move(it->second);
    // Removed before it is fulfilled, so a second reply with this id finds nothing and is dropped;
    // setting the promise twice would throw.
    pending_.erase(it);
  }
  promise.set_value(std::move(reply));
}

}  // namespace tavio::shell

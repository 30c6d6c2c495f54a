/*
 * Brings every form of resolve and reject down to answer(), which passes an InvokeBody to the sink
 * once. The atomic flag in State picks the winner, and drop() takes the same path, so destroying
 * or overwriting a resolver rejects its call just when nothing has answered it yet.
 */
#include "shell/resolver.h"

#include <fmt/format.h>

namespace tavio::shell {

Resolver::Resolver(Sink sink, std::string command)
    : state_(std::make_unique<State>(std::move(sink), std::move(command))) {}

Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    drop();
    state_ = std::move(other.state_);
  }
  return *this;
}

Resolver::~Resolver() { drop(); }

std::string Resolver::dropped_text(std::string_view command) {
  return fmt::format("command {} was dropped without an answer", command);
}

void Resolver::drop() {
  if (state_) answer(false, InvokeBody{nlohmann::json(dropped_text(state_->command))});
  state_.reset();
}

bool Resolver::answer(bool ok, InvokeBody body) const {
  // exchange returns the old value, so of several racing threads one sees false and goes on.
  if (!state_ || state_->answered.exchange(true)) return false;
  if (state_->sink) state_->sink(ok, std::move(body));
  return true;
}

bool Resolver::resolve(nlohmann::json value) const {
  return answer(true, InvokeBody{std::move(value)});
}

bool Resolver::resolve_ordered(const nlohmann::ordered_json& value) const {
  // Written to text here because a plain nlohmann::json would sort the keys.
  return answer(true, InvokeBody{JsonText::write(value)});
}

bool Resolver::resolve_bytes(Bytes bytes) const {
  return answer(true, InvokeBody{std::move(bytes)});
}

bool Resolver::resolve_body(InvokeBody body) const { return answer(true, std::move(body)); }

bool Resolver::reject(nlohmann::json value) const {
  return answer(false, InvokeBody{std::move(value)});
}

bool Resolver::reject_ordered(const nlohmann::ordered_json& value) const {
  return answer(false, InvokeBody{JsonText::write(value)});
}

// An empty resolver, such as one moved from, counts as answered.
bool Resolver::answered() const { return !state_ || state_->answered.load(); }

}  // namespace tavio::shell

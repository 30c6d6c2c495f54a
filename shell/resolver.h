#pragma once
// The one-shot answer of an IPC call. Move-only; the first resolve/reject wins and later ones
// are ignored, from whichever thread they come. A resolver destroyed unanswered rejects, so a
// page never waits on a call that nobody holds any more.

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/ipc_message.h"

namespace tavio::shell {

class Resolver {
 public:
  // Receives the one answer. Called on the answering thread; must be thread-safe.
  using Sink = std::function<void(bool ok, InvokeBody body)>;

  Resolver() = default;  // answers go nowhere
  Resolver(Sink sink, std::string command);
  Resolver(Resolver&& other) noexcept = default;
  // The call this resolver still held is rejected as dropped before taking `other`'s.
  Resolver& operator=(Resolver&& other) noexcept;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  ~Resolver();

  // Each returns false when the call was answered already (or the resolver is empty).
  bool resolve(nlohmann::json value) const;
  // For answers whose key order is fixed: the page gets the keys in `value`'s order.
  bool resolve_ordered(const nlohmann::ordered_json& value) const;
  bool resolve_bytes(Bytes bytes) const;
  // Resolves with whichever form `body` holds.
  bool resolve_body(InvokeBody body) const;
  bool reject(nlohmann::json value) const;
  // For rejections whose key order is fixed, as resolve_ordered.
  bool reject_ordered(const nlohmann::ordered_json& value) const;
  bool answered() const;

  // The text a dropped call is rejected with.
  static std::string dropped_text(std::string_view command);

 private:
  struct State {
    Sink sink;
    std::string command;
    std::atomic<bool> answered{false};
  };
  bool answer(bool ok, InvokeBody body) const;
  void drop();

  std::unique_ptr<State> state_;
};

}  // namespace tavio::shell

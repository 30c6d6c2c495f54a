#pragma once
// Shared pieces of the engine's tests: an event recorder and an engine context on fresh slots.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/session_creation_engine/engine_context.h"
#include "net/http_client.h"

namespace tavio::app::engine::test {

class EventLog {
 public:
  struct Entry {
    std::string name;
    nlohmann::ordered_json payload;
  };

  EventSink sink() {
    return [this](std::string_view name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex_);
      entries_.push_back({std::string(name), payload});
      if (on_event_) on_event_(entries_.back());
    };
  }
  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::vector<Entry> named(std::string_view name) const {
    std::vector<Entry> out;
    for (auto& e : entries()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // Runs inside the emission, before the emitter goes on.
  void on_event(std::function<void(const Entry&)> hook) { on_event_ = std::move(hook); }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::function<void(const Entry&)> on_event_;
};

// A client that trusts exactly the given CA (the fake cloud API's).
inline net::ClientOptions trusting(const std::filesystem::path& ca_file) {
  net::ClientOptions options;
  options.ca_file = ca_file;
  return options;
}

struct ContextParts {
  std::shared_ptr<CredentialsCell> credentials = std::make_shared<CredentialsCell>();
  std::shared_ptr<runtime::Notify> changed = std::make_shared<runtime::Notify>();
  runtime::CancellationToken cancel;
  std::shared_ptr<NoteDefaultsCell> note_defaults = std::make_shared<NoteDefaultsCell>();

  EngineContext context(EventSink sink, net::ClientOptions options = {}) const {
    auto client = net::HttpClient::create(std::move(options));
    EXPECT_TRUE(client.has_value());
    return EngineContext{EngineEvents(std::move(sink)),
                         std::move(*client),
                         credentials,
                         cancel,
                         changed,
                         note_defaults};
  }
  // What the provide command does to the slot, from outside any task.
  void provide(std::string token, std::string base_url = "https://api.example.test") const {
    credentials->try_lock().value()->credentials =
        EngineCredentials{std::move(token), std::move(base_url)};
    changed->notify_waiters();
  }
  void clear() const {
    credentials->try_lock().value()->credentials.reset();
    changed->notify_waiters();
  }
};

}  // namespace tavio::app::engine::test

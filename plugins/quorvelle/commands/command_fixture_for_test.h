#pragma once
// Device commands against a stand-in actor on virtual time: the test decides per message what
// the actor does (answer, hold, drop), sees the events the command emits, and runs a body as
// the plugin frame would.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/credentials/credential_store.h"
#include "plugins/quorvelle/actor/device_manager_handle.h"
#include "plugins/quorvelle/commands/command_table.h"
#include "plugins/quorvelle/commands/device_call.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::quorvelle::test {

// The fixture's stand-in for the built-in default binding code.
inline constexpr const char* kDefaultCode = "DEFAULTCODE00000";

// A credential store holding at most the binding code; reads can be made to fail.
class BindingCodeStore : public platform::credentials::CredentialStore {
 public:
  std::optional<std::string> code;
  bool refuse_reads = false;
  int reads = 0;

  std::expected<std::string, platform::credentials::CredentialError> read(
      std::string_view, std::string_view account) override {
    ++reads;
    using platform::credentials::CredentialErrorKind;
    if (refuse_reads)
      return std::unexpected(
          platform::credentials::CredentialError{CredentialErrorKind::access_denied, "locked"});
    if (account != "binding_code" || !code) {
      return std::unexpected(
          platform::credentials::CredentialError{CredentialErrorKind::no_entry, "none"});
    }
    return *code;
  }
  std::expected<void, platform::credentials::CredentialError> write(std::string_view,
                                                                    std::string_view,
                                                                    std::string_view) override {
    return {};
  }
  std::expected<void, platform::credentials::CredentialError> remove(std::string_view,
                                                                     std::string_view) override {
    return {};
  }
};

// What the stand-in actor does with one message (Ping is always answered). A message the
// handler moves into `held` stays unanswered; one it leaves alone is dropped with its reply.
struct ActorScript {
  std::function<void(DeviceManagerCommand& message, const SharedDeviceState& state)> on_message;
  std::vector<DeviceManagerCommand> held;
  std::vector<std::string> received;  // names of the messages, in order
};

inline boost::asio::awaitable<void> stand_in_actor(ActorQueueReceiver queue,
                                                   SharedDeviceState state,
                                                   std::shared_ptr<ActorScript> script) {
  for (;;) {
    auto message = co_await queue.recv();
    if (!message) co_return;
    // As the device manager's dispatch: the request's limit starts now.
    message->mark_taken();
    if (auto* ping = std::get_if<command::Ping>(&message->value)) {
      (void)ping->reply.send(std::monostate{});
      continue;
    }
    script->received.emplace_back(message->name());
    if (script->on_message) script->on_message(*message, state);
  }
}

class CommandFixture : public ::testing::Test {
 protected:
  explicit CommandFixture(bool virtual_time = true)
      : rt(runtime::Runtime::Options{.virtual_time = virtual_time}) {}

  runtime::Runtime rt;
  ::tavio::testing::LogCapture logs;
  std::shared_ptr<ActorScript> script = std::make_shared<ActorScript>();
  std::shared_ptr<BindingCodeStore> store = std::make_shared<BindingCodeStore>();
  std::shared_ptr<QuorvelleServices> services = make_services();
  std::shared_ptr<DeviceManagerHandle> handle;
  // Every emitted event, with the virtual time it went out at.
  struct Emitted {
    std::string name;
    nlohmann::json payload;
    runtime::TimePoint at;
  };
  std::shared_ptr<std::vector<Emitted>> events = std::make_shared<std::vector<Emitted>>();

  std::shared_ptr<QuorvelleServices> make_services() {
    auto out = std::make_shared<QuorvelleServices>();
    out->bluetooth_radio_on = [] { return true; };
    out->keychain = std::make_shared<DeviceKeychain>(store);
    out->default_binding_code = kDefaultCode;
    return out;
  }

  void SetUp() override {
    auto [processor, processor_queue] = StreamProcessorHandle::channel(4);
    processor_queue_ = std::make_shared<decltype(processor_queue)>(std::move(processor_queue));
    ActorEntry entry = [script = script](runtime::Runtime& rt, ActorQueueReceiver queue,
                                         ActorQueueSender, ActorContext context) {
      return rt.spawn(stand_in_actor(std::move(queue), context.state, script));
    };
    handle = std::make_shared<DeviceManagerHandle>(
        DeviceManagerHandle::spawn_with_actor_for_test(rt, processor, std::move(entry)));
  }

  DeviceCall make_call(std::string command, nlohmann::json payload) {
    DeviceCall::Parts parts;
    parts.command = std::move(command);
    parts.payload = std::move(payload);
    parts.manager = handle;
    parts.emit = [events = events](std::string_view name, nlohmann::json payload) {
      events->push_back({std::string(name), std::move(payload), runtime::now()});
    };
    parts.runtime = &rt;
    parts.services = services;
    return DeviceCall(std::move(parts));
  }

  struct Ran {
    CommandOutcome outcome;
    runtime::Duration took;
    runtime::TimePoint answered_at;
  };

  // Runs one command's body as the frame does, to its answer.
  Ran run(CommandBody body, std::string command,
          nlohmann::json payload = nlohmann::json::object()) {
    auto call = std::make_shared<DeviceCall>(make_call(std::move(command), std::move(payload)));
    return rt.block_on([body, call]() -> boost::asio::awaitable<Ran> {
      const auto start = runtime::now();
      auto outcome = co_await body(*call);
      co_return Ran{std::move(outcome), runtime::now() - start, runtime::now()};
    }());
  }

  // Stands in for a name the table lacks, after the lookup has already failed the test.
  static boost::asio::awaitable<CommandOutcome> no_such_command(DeviceCall& call) {
    co_return rejected(QuorvelleError::internal(call.command() + ": no such command"));
  }

  // The body registered under `name`.
  static CommandBody body_of(std::string_view name) {
    for (const auto& command : device_commands()) {
      if (command.name == name) return command.body;
    }
    ADD_FAILURE() << "no command " << name;
    return &no_such_command;
  }

  Ran run(std::string_view name, nlohmann::json payload = nlohmann::json::object()) {
    return run(body_of(name), std::string(name), std::move(payload));
  }

  // {"message", "error_code"} of a rejection.
  static nlohmann::json error_object(const QuorvelleError& error) {
    return nlohmann::json::parse(error.serialize().dump());
  }

 private:
  std::shared_ptr<void> processor_queue_;
};

// Replies to `message` of type M with `value`; false when it is of another type.
template <typename M, typename V>
bool reply_to(DeviceManagerCommand& message, V value) {
  auto* m = std::get_if<M>(&message.value);
  if (m == nullptr) return false;
  (void)m->reply.send(std::move(value));
  return true;
}

}  // namespace tavio::quorvelle::test

#pragma once
// Small helpers for the shell's own tests: a context with labelled windows and a grant list,
// and a wait on an answer that fails the test instead of hanging.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "shell/command_access.h"
#include "shell/context.h"
#include "shell/ipc_message.h"

namespace tavio::shell::test {

inline WindowConfig window(std::string label, bool visible = true) {
  WindowConfig c;
  c.label = std::move(label);
  c.url = "/" + c.label;
  c.visible = visible;
  c.focus = visible;
  return c;
}

inline Context context(std::vector<WindowConfig> windows,
                       std::vector<GrantListAccess::Grant> grants = {}) {
  Context c;
  c.app = {"Tavio", "2.2.0", "com.Tavio.test"};
  c.windows = std::move(windows);
  c.access = std::make_shared<GrantListAccess>(std::move(grants));
  return c;
}

// The answer, or a failed test when it does not come within a generous bound.
inline IpcReply answer(std::future<IpcReply> future) {
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return IpcReply{0, false, InvokeBody{nlohmann::json("no answer")}};
  }
  return future.get();
}

inline nlohmann::json payload(const IpcReply& reply) {
  return reply.body.is_json() ? reply.body.json() : nlohmann::json("<bytes>");
}

}  // namespace tavio::shell::test

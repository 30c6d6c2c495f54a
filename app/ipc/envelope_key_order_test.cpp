// The answer envelope reaches a page with its keys in envelope order, not sorted.

#include <gtest/gtest.h>

#include "app/ipc/app_invoke_handler.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"

namespace tavio::app {
namespace {

struct OnlineSessionState {};

TEST(EnvelopeKeyOrder, APageReceivesErrorBeforeResultAndMessageBeforeErrorCode) {
  shell::Builder builder;
  builder.manage(std::make_shared<OnlineSessionState>());
  AppCommandServices services;
  services.states.add<OnlineSessionState>(ManagedStateKey::quorvelle_online_session);
  builder.invoke_handler(make_app_invoke_handler(std::move(services)));
  auto backend = std::make_unique<shell::HeadlessBackend>();
  auto* headless = backend.get();
  auto app = builder.build(shell::test::context({shell::test::window("main")}), std::move(backend));
  ASSERT_TRUE(app.has_value()) << app.error().message();
  shell::HeadlessRun run(std::move(*app), *headless);

  // No online session in this program: a failure with a code.
  auto failure = shell::test::answer(run.page("main")->invoke("quorvelle_session_get_state"));
  EXPECT_TRUE(failure.ok);
  EXPECT_EQ(
      failure.payload_in_order.dump(),
      R"js({"error":{"message":"Internal(\"Online session is not available in this build\")",)js"
      R"("error_code":"ONLINE_SESSION_INTERNAL"},"result":null})");

  auto success = shell::test::answer(run.page("main")->invoke("get_cpu_architecture"));
  EXPECT_TRUE(success.ok);
  EXPECT_EQ(success.payload_in_order.dump(),
            R"({"error":null,"result":{"data":{"arch":"x86_64"}}})");
}

}  // namespace
}  // namespace tavio::app

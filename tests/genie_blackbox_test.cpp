// The Genie bridge in the real program: `tavio --headless` connects to the fake Genie server
// the test starts, reads the server's version and closes the session when it ends.

#include <gtest/gtest.h>

#include "plugins/integrations/genie/genie_plugin.h"
#include "testing/genie/fake_genie_server.h"
#include "testing/headless_driver.h"

namespace tavio {
namespace {

using nlohmann::json;
using testing::FakeGenieServer;
using testing::HeadlessDriver;

TEST(GenieBlackbox, ConnectThenGetVersionThroughTheProgram) {
  FakeGenieServer::Options options;
  options.xmlns = std::string(genie::kGenieNamespace);
  FakeGenieServer server(options);
  HeadlessDriver tavio;

  auto before = tavio.call("plugin:genie|get_version");
  ASSERT_TRUE(before.contains("err")) << before.dump();
  EXPECT_EQ(before["err"]["error_code"], "INTEGRATION_GENIE_NOT_CONNECTED");

  auto connected = tavio.call(
      "plugin:genie|connect",
      {{"instanceUrl", server.url()}, {"sender", options.sender}, {"password", options.password}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  ASSERT_EQ(server.issued_ids().size(), 1u);
  EXPECT_EQ(connected["ok"], server.issued_ids()[0]);

  auto version = tavio.call("plugin:genie|get_version");
  ASSERT_TRUE(version.contains("ok")) << version.dump();
  EXPECT_EQ(version["ok"].dump(), "19.3");
  EXPECT_EQ(server.requests_for("WS_PR_GetVersion").back().param("s44D_vConnectionID"),
            server.issued_ids()[0]);
  EXPECT_TRUE(server.mismatches().empty()) << server.mismatches().front();

  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  // The session is not left open on the server, and the password never reached a log.
  EXPECT_TRUE(server.open_ids().empty());
  EXPECT_EQ(exit.stderr_text.find(options.password), std::string::npos);
}

}  // namespace
}  // namespace tavio

/*
 * Checks the tagging rules and DSN parsing as plain functions, then runs a real CrashClient
 * against a local HTTP or HTTPS server and inspects what arrives. The client posts from its own
 * thread, so the client tests call flush before they look at the server or end. The fixture
 * supplies cleartext options for the loopback server; the TLS test sets up its own.
 */
#include "app/lib/crash/crash_client.h"

#include <gtest/gtest.h>

#include "app/lib/crash/dsn.h"
#include "app/lib/tracing.h"
#include "testing/local_http_server.h"

namespace tavio::app::crash {
namespace {

using nlohmann::json;

TEST(TagIntegrationEvents, PrefixAtTheStartDecidesGenieFirst) {
  // Builds the smallest exception object the tagger searches: one value whose stack trace has one
  // frame per module name.
  auto frames = [](std::vector<std::string> modules) {
    json f = json::array();
    for (auto& m : modules) f.push_back({{"module", m}});
    return json{{"values", {{{"stacktrace", {{"frames", f}}}}}}};
  };
  struct Case {
    const char* name;
    json event;
    json tag;  // null: no tag
  };
  const Case cases[] = {
      {"genie logger", {{"logger", "genie::soap"}}, "genie"},
      {"gdt logger", {{"logger", "gdt::watcher"}}, "gdt"},
      {"prefix later in the text", {{"logger", "app::gdt::x"}}, nullptr},
      {"gdt logger with a genie frame", {{"logger", "gdt::x"}, {"exception", frames({"app", "genie::soap"})}}, "genie"},
      {"gdt frame only", {{"logger", "app"}, {"exception", frames({"gdt::api"})}}, "gdt"},
      {"replaces an earlier value", {{"logger", "gdt::x"}, {"tags", {{"integration", "old"}}}}, "gdt"},
      {"nothing to tag", {{"logger", "app"}}, nullptr},
  };
  // By value, since the table is const and the function under test edits its event.
  for (auto c : cases) {
    tag_integration_events(c.event);
    // A missing tag turns into null, which equals the table's nullptr entries.
    json tag = c.event.contains("tags") && c.event["tags"].contains("integration")
                   ? c.event["tags"]["integration"]
                   : json();
    EXPECT_EQ(tag, c.tag) << c.name;
  }
}

TEST(Dsn, ParsesAndRefusesCleartextToOtherHosts) {
  auto d = Dsn::parse("https://abc123@o1.ingest.example:8443/42");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->public_key, "abc123");
  EXPECT_EQ(d->events_url(), "https://o1.ingest.example:8443/api/42/events/");
  // Cleartext is accepted for the loopback address, while the first entry of the list below, also
  // http, names another host.
  EXPECT_TRUE(Dsn::parse("http://abc@127.0.0.1:5/1").has_value());
  for (const char* bad : {"http://abc@example.org/1", "https://example.org/1", "https://abc@host/",
                          "https://abc@host/x1", "ftp://abc@127.0.0.1/1", "https://a b@host/1",
                          "https://abc@host:0/1", "no scheme"}) {
    EXPECT_FALSE(Dsn::parse(bad).has_value()) << bad;
  }
}

class CrashClientTest : public ::testing::Test {
 protected:
  ClientOptions options() {
    auto o = client_options_for("http://0123456789abcdef@127.0.0.1:" + std::to_string(server_.port()) + "/7");
    EXPECT_TRUE(o.has_value());
    // A small cap, so a handful of records is enough to push old breadcrumbs out.
    o->max_breadcrumbs = 3;
    return *o;
  }
  tavio::testing::LocalHttpServer server_;
};

TEST_F(CrashClientTest, ErrorsBecomeScrubbedEventsWithTheLastBreadcrumbs) {
  server_.on("POST", "/api/7/events/", tavio::testing::ScriptedResponse::json("{}"));
  CrashClient client(options());
  // The client lives on the stack, so the shared pointer gets a deleter that does nothing; the
  // default one would delete it.
  auto layer = make_crash_report_layer(std::shared_ptr<CrashClient>(&client, [](CrashClient*) {}),
                                       LogDirectives::single(log::Level::info));
  auto rec = [&](log::Level level, std::string target, std::string message, std::vector<log::Field> fields = {}) {
    layer->write(log::Record{level, std::move(target), std::move(message), std::move(fields), {}, {}});
  };
  rec(log::Level::debug, "app", "debug is dropped");
  // Four info records and the warning make five breadcrumbs for a limit of three, so "info 0" and
  // "info 1" fall out.
  for (int i = 0; i < 4; ++i) rec(log::Level::info, "app", "info " + std::to_string(i));
  rec(log::Level::warn, "crash::breadcrumb", "[GDT] watcher restarted", {{"category", "gdt"}, {"type", "error"}});
  // Becomes the event itself and is not among its own breadcrumbs, the last of which is the
  // warning.
  rec(log::Level::error, "gdt::watcher", "read /home/anna/Patient_X.gdt failed with token=s3cret");
  ASSERT_TRUE(client.flush(std::chrono::seconds(10)));
  ASSERT_EQ(server_.requests().size(), 1u);
  auto request = server_.requests()[0];
  EXPECT_EQ(request.header("X-Crash-Auth").value_or("").find("key=0123456789abcdef"), 0u);
  auto event = json::parse(request.body);
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["logger"], "gdt::watcher");
  // The whole path goes, including the file name with the patient in it, and just the extension
  // stays.
  EXPECT_EQ(event["message"], "read <redacted>.gdt failed with token=<redacted>");
  EXPECT_EQ(event["release"], "app@2.2.0");
  EXPECT_EQ(event["tags"]["integration"], "gdt");
  // The three newest breadcrumbs: two info records and the integration's own.
  ASSERT_EQ(event["breadcrumbs"].size(), 3u);
  EXPECT_EQ(event["breadcrumbs"][0]["message"], "info 2");
  EXPECT_EQ(event["breadcrumbs"][2]["category"], "gdt");
  EXPECT_EQ(event["breadcrumbs"][2]["type"], "error");
  EXPECT_EQ(request.body.find("debug is dropped"), std::string::npos);
}

TEST_F(CrashClientTest, AnUnreachableServiceDoesNotBlockOrThrow) {
  auto o = options();
  // Stopped after options() has read the port, so the DSN points to a port where this server no
  // longer listens.
  server_.stop();
  o.send_timeout = std::chrono::milliseconds(2000);
  CrashClient client(o);
  client.capture_message(log::Level::error, "app", "lost");
  // True means the queue is drained, not that the report was delivered. The send timeout of 2 s
  // lies well within the 10 s limit.
  EXPECT_TRUE(client.flush(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace tavio::app::crash

namespace tavio::app::crash {
namespace {

TEST(CrashClientTls, EventsTravelOverVerifiedHttps) {
  tavio::testing::LocalHttpServer server(tavio::testing::LocalHttpServer::Scheme::https);
  server.on("POST", "/api/5/events/", tavio::testing::ScriptedResponse::json("{}"));
  auto options = client_options_for("https://abcdef@127.0.0.1:" + std::to_string(server.port()) + "/5");
  ASSERT_TRUE(options.has_value());
  {
    // Without the test CA the server's certificate is refused and nothing arrives.
    CrashClient untrusted(*options);
    untrusted.capture_message(log::Level::error, "app", "refused");
    ASSERT_TRUE(untrusted.flush(std::chrono::seconds(10)));
    EXPECT_TRUE(server.requests().empty());
  }
  // The first client copied the options before this change, and its worker was joined at the end
  // of the block, so the single request counted below comes from the second client.
  options->ca_file = server.ca_file();
  CrashClient client(*options);
  client.capture_message(log::Level::error, "genie::soap", "over tls");
  ASSERT_TRUE(client.flush(std::chrono::seconds(10)));
  ASSERT_EQ(server.requests().size(), 1u);
  auto event = nlohmann::json::parse(server.requests()[0].body);
  EXPECT_EQ(event["message"], "over tls");
  EXPECT_EQ(event["tags"]["integration"], "genie");
}

}  // namespace
}  // namespace tavio::app::crash

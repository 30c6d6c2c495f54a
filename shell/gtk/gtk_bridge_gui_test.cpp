// Pages served from the app scheme talk to the core through the bridge: calls and answers,
// events, byte payloads, the content-security policy header, the asset scheme, and the
// bridge kept from documents and frames of other origins.

#include <glib.h>

#include "shell/gtk/gui_test_harness.h"

namespace tavio::shell::gtk::test {
namespace {

// "'sha256-<base64>'" of an inline script's text, as a policy lists it.
std::string csp_hash(const std::string& script) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  guint8 digest[32];
  // In: the size of the buffer. Out: the number of bytes written, which is what gets encoded
  // below.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string out = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return out;
}

WindowConfig window(std::string label, std::string url = "index.html") {
  WindowConfig config;
  config.label = std::move(label);
  config.url = std::move(url);
  config.size = {400, 300};
  return config;
}

// The policy in serve_index lists the hash of this script but not of the next one. Both are in the
// page, so their reports show what the policy let through.
constexpr const char* kHashedInline = "__TAVIO__.invoke('report', {hashed_inline: true});";
constexpr const char* kRogueInline = "__TAVIO__.invoke('report', {rogue_inline: true});";

// Every report is awaited before the next step, so once "ready" arrives all earlier ones are in.
// The echoed text holds a non-ASCII letter and U+2028, a line separator that JSON allows
// unescaped. The byte values sit at the edges of the signed and unsigned ranges, where a text
// conversion on the way would show.
constexpr const char* kAppScript = R"JS(
(async () => {
  const t = window.__TAVIO__;
  const report = (value) => t.invoke('report', value);
  await report({echoed: await t.invoke('echo', {text: 'h\u00e9llo \u2028', n: 42})});
  await report({key_order: Object.keys(await t.invoke('ordered'))});
  try {
    await t.invoke('fail', {why: 'no'});
    await report({rejected: 'resolved instead'});
  } catch (e) {
    await report({rejected: e});
  }
  try {
    await t.invoke('no_such_command');
  } catch (e) {
    await report({unknown: e});
  }
  const bytes = await t.invoke('echo', new Uint8Array([0, 1, 127, 128, 254, 255]));
  await report({bytes_back: Array.from(bytes), is_u8: bytes instanceof Uint8Array});
  await t.listen('ping', (e) => report({event: e.event, payload: e.payload}));
  const inside = await fetch('asset://localhost/inside.txt');
  await report({asset_inside: inside.status, text: await inside.text()});
  const outside = await fetch('asset://localhost/outside.txt');
  await report({asset_outside: outside.status});
  await report({ready: true});
})().catch((e) => window.__TAVIO__.invoke('report', {error: String(e)}));
)JS";

class BridgeTest : public GtkBackendTest {
 protected:
  // Registers the page, its script and two asset answers with the test host. Tests call it before
  // opening a window, so that the first load finds them.
  void serve_index() {
    std::string policy = "default-src 'self'; script-src 'self' 'unsafe-inline' " +
                         csp_hash(kHashedInline) + "; connect-src 'self' asset:";
    host_.serve_app("/index.html",
                    {200,
                     "text/html",
                     std::string("<!doctype html><html><head><script src=\"/app.js\"></script>") +
                         "<script>" + kHashedInline + "</script><script>" + kRogueInline +
                         "</script></head><body>app</body></html>",
                     {{"Content-Security-Policy", policy}}});
    host_.serve_app("/app.js", {200, "text/javascript", kAppScript, {}});
    host_.serve_asset("/inside.txt", {200, "text/plain", "inside the scope", {}});
    // A fixed 403 from the test host: what is checked is that the status reaches the page, not how
    // a scope is decided. Neither asset answer names an allowed origin, so the page can read them
    // only because the scheme handler adds that header.
    host_.serve_asset("/outside.txt", {403, "text/plain", "", {}});
  }
};

TEST_F(BridgeTest, PageCallsCommandsAndReceivesAnswersEventsAndRefusals) {
  serve_index();
  run([&] {
    open(window("main"));
    ASSERT_TRUE(wait_until([&] {
      return host_.has_report({{"ready", true}});
    })) << "reports so far: "
        << json(host_.reports).dump() << " last call "
        << (host_.calls.empty() ? "" : host_.calls.back().cmd);

    EXPECT_EQ(host_.report_with("echoed"),
              json({{"echoed", {{"text", "h\u00e9llo \u2028"}, {"n", 42}}}}));
    // The keys are deliberately not in alphabetical order, so a step that sorted them would give
    // alpha, mike, zulu and fail here.
    EXPECT_EQ(host_.report_with("key_order"), json({{"key_order", {"zulu", "alpha", "mike"}}}));
    EXPECT_EQ(host_.report_with("rejected"), json({{"rejected", {{"why", "no"}}}}));
    EXPECT_EQ(host_.report_with("unknown"),
              json({{"unknown", "Command no_such_command not found"}}));
    // is_u8 shows that the bytes came back as a Uint8Array, not as a JSON list with the same
    // numbers.
    EXPECT_EQ(host_.report_with("bytes_back"),
              json({{"bytes_back", {0, 1, 127, 128, 254, 255}}, {"is_u8", true}}));
    EXPECT_EQ(host_.report_with("asset_inside"),
              json({{"asset_inside", 200}, {"text", "inside the scope"}}));
    EXPECT_EQ(host_.report_with("asset_outside"), json({{"asset_outside", 403}}));

    // Every call came from the main window's application document.
    ASSERT_FALSE(host_.calls.empty());
    for (const auto& call : host_.calls) {
      EXPECT_EQ(call.window_label, "main");
      EXPECT_EQ(call.webview_label, "main");
      EXPECT_EQ(call.origin_url, "tavio://localhost/index.html");
    }

    // The listener was registered before "ready" was reported, so both events have a receiver.
    host_.emit("ping", {{"seq", 1}});
    host_.emit("ping", {{"seq", 2}});
    ASSERT_TRUE(wait_until([&] {
      return host_.has_report({{"event", "ping"}, {"payload", {{"seq", 2}}}});
    }));
    // In emit order.
    std::vector<json> seen;
    for (const auto& r : host_.reports) {
      if (r.contains("event")) seen.push_back(r["payload"]["seq"]);
    }
    // Waiting for the second event alone would not reveal a lost or late first one; the full list
    // does.
    EXPECT_EQ(seen, (std::vector<json>{1, 2}));

    // The inline script the policy lists ran; the other did not, 'unsafe-inline' or not.
    EXPECT_NE(host_.report_with("hashed_inline"), nullptr);
    EXPECT_EQ(host_.report_with("rogue_inline"), nullptr);
  });
}

TEST_F(BridgeTest, DocumentsAndFramesOfOtherOriginsGetNoBridge) {
  // The asset scheme is an origin of its own: a page of it is "elsewhere" as far as the
  // bridge goes, as any embedded frame of another site would be.
  const std::string probe =
      "<!doctype html><script>parent.postMessage(typeof window.__TAVIO__ + '|' + "
      "typeof window.__TAVIO_INTERNALS__, '*')</script>";
  // The probe reports by postMessage because the frame has no bridge to report through. The target
  // '*' lets the message reach a parent of another origin.
  host_.serve_asset("/frame.html", {200, "text/html", probe, {}});
  // The listener script comes before the iframe, so it is in place when the frame's message
  // arrives. It is a separate file because default-src 'self' blocks inline scripts on this page.
  host_.serve_app("/index.html",
                  {200,
                   "text/html",
                   "<!doctype html><script src=\"/frame.js\"></script>"
                   "<iframe src=\"asset://localhost/frame.html\"></iframe>",
                   {{"Content-Security-Policy", "default-src 'self'; frame-src asset:"}}});
  host_.serve_app("/frame.js", {200,
                                "text/javascript",
                                "window.addEventListener('message', (e) => "
                                "__TAVIO__.invoke('report', {frame_saw: e.data, from: e.origin}));",
                                {}});
  run([&] {
    NativeWindow& main = open(window("main"));
    ASSERT_TRUE(wait_until([&] { return host_.report_with("frame_saw") != nullptr; }));
    // The frame sees neither global, and the origin shows that the message did come from the asset
    // document.
    EXPECT_EQ(host_.report_with("frame_saw"),
              json({{"frame_saw", "undefined|undefined"}, {"from", "asset://localhost"}}));
    // The counterpart of the frame's result: the bridge is present in the main document at the
    // same moment.
    EXPECT_EQ(evaluate(main, "typeof window.__TAVIO__"), "object");

    // The same window navigated to a document of another origin has no bridge either.
    host_.serve_asset("/elsewhere.html", {200, "text/html", "<title>elsewhere</title>", {}});
    webkit_web_view_load_uri(web_view_for_test(main), "asset://localhost/elsewhere.html");
    // The address is checked along with the phase, because the last recorded load may still be the
    // finished index page. Evaluating too early would look at the old document, which has the
    // bridge.
    ASSERT_TRUE(wait_until([&] {
      return !host_.loads.empty() && host_.loads.back().second.url.starts_with("asset:") &&
             host_.loads.back().second.phase == PageLoad::Phase::finished;
    }));
    EXPECT_EQ(evaluate(main, "typeof window.__TAVIO__ + '|' + typeof window.__TAVIO_INTERNALS__"),
              "undefined|undefined");
  });
}

TEST_F(BridgeTest, PluginScriptsRunAfterThePageScriptBeforeThePage) {
  // The first script records whether invoke already exists when it runs. The second appends to a
  // list, so running it twice in the document would give two entries and fail the comparison
  // below.
  host_.init_scripts = {"window.__pluginSaw = typeof window.__TAVIO__.invoke;",
                        "window.__order = (window.__order || []).concat('second');"};
  host_.serve_app("/index.html", {200,
                                  "text/html",
                                  "<!doctype html><script src=\"/page.js\"></script>",
                                  {{"Content-Security-Policy", "default-src 'self'"}}});
  // The page's own script reads both values, which shows that they were set before it ran.
  host_.serve_app("/page.js", {200,
                               "text/javascript",
                               "__TAVIO__.invoke('report', {plugin_saw: window.__pluginSaw, "
                               "order: window.__order});",
                               {}});
  run([&] {
    open(window("main"));
    ASSERT_TRUE(wait_until([&] { return host_.report_with("plugin_saw") != nullptr; }));
    EXPECT_EQ(host_.report_with("plugin_saw"),
              json({{"plugin_saw", "function"}, {"order", {"second"}}}));
  });
}

TEST_F(BridgeTest, OnlyAsciiJsonObjectsArePastedIntoPages) {
  host_.serve_app("/index.html", {200, "text/html", "<!doctype html>", {}});
  run([&] {
    NativeWindow& main = open(window("main"));
    // In turn: plain code, an object with code after it, valid JSON with a raw U+2028, valid JSON
    // with a raw line break, and nothing at all. The third and fourth show that being valid JSON
    // is not enough.
    const std::string refused[] = {"alert(1)", "{\"a\":1});alert(1", "{\"a\":\"\xe2\x80\xa8\"}",
                                   "{\"a\":\n1}", ""};
    for (const auto& message : refused) {
      auto result = main.post_to_page(message);
      ASSERT_FALSE(result.has_value()) << message;
      EXPECT_EQ(result.error().kind, ErrorKind::invalid_argument) << message;
    }
    // An encoded reply is accepted, so the refusals above do not come from a check that turns
    // everything down.
    EXPECT_TRUE(main.post_to_page(encode_reply({7, true, InvokeBody{json("x")}})).has_value());
  });
}

}  // namespace
}  // namespace tavio::shell::gtk::test

/*
 * Tests the bus connection helper against a running message bus, first with the bus's own methods
 * and then with a small echo service. Client and service share one thread and one main context, so
 * call() has to turn that context while it waits, or the service could never answer. The fixture
 * makes the context the thread's default before a connection is opened, which is what routes
 * replies and incoming method calls to it. Without a bus address the tests are skipped.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "testing/session_bus.h"

namespace tavio::testing {
namespace {

using namespace std::chrono_literals;

// The bus uses the same string as its name and as its interface, so the tests pass this twice to
// call().
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kEchoPath = "/org/tavio/test/Echo";
constexpr const char* kEchoInterface = "org.tavio.test.Echo";
// GDBus takes the method list and argument types from this description; a method that is not in it
// is refused before echo_method is reached.
constexpr const char* kEchoXml =
    "<node><interface name='org.tavio.test.Echo'>"
    "<method name='Echo'><arg type='s' direction='in'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// After call() either `reply` is set or `error` holds text, so a test can check the pointer and
// print the error.
struct CallResult {
  Variant reply;
  std::string error;  // the D-Bus error name, when the call failed
};

// A method call made and answered through the bus. The reply is awaited by turning `context`,
// so objects exported on the same thread answer meanwhile.
CallResult call(const BusConnection& bus, GMainContext* context, const char* destination,
                const char* path, const char* interface, const char* method, GVariant* args) {
  // Lives on this stack frame and is reached by the callback through its data pointer, so the
  // callback has to run before the function returns.
  struct Pending {
    bool done = false;
    CallResult result;
  } pending;
  // The unary plus turns the captureless lambda into the plain function pointer that GLib expects.
  auto on_reply = +[](GObject* source, GAsyncResult* res, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    if (reply != nullptr) {
      p->result.reply.reset(reply);
    } else {
      // An error sent by the peer carries a D-Bus name, such as
      // org.freedesktop.DBus.Error.UnknownMethod. A local failure such as a timeout has none, and
      // its message is used instead.
      gchar* name = g_dbus_error_get_remote_error(error);
      p->result.error = name != nullptr ? name : error->message;
      g_free(name);
      g_clear_error(&error);
    }
    p->done = true;
  };
  // The call times out after 5000 ms, half the 10 s limit of the loop below, so an unanswered call
  // normally ends through on_reply with a timeout error.
  g_dbus_connection_call(bus.get(), destination, path, interface, method, args, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_reply, &pending);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!pending.done && std::chrono::steady_clock::now() < deadline) {
    // The iteration does not block, which lets the loop check its deadline; the short sleep keeps
    // it from spinning while nothing is ready.
    if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(1ms);
  }
  if (!pending.done) pending.result.error = "no reply within 10 s";
  return std::move(pending.result);
}

// Expects a reply that holds exactly one string; a failed call gives an empty string.
std::string reply_string(const CallResult& r) {
  if (!r.reply) return "";
  const gchar* s = nullptr;
  // The & borrows the text from the variant instead of allocating it; the return copies it while
  // the reply is still alive.
  g_variant_get(r.reply.get(), "(&s)", &s);
  return s;
}

class SessionBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto address = session_bus_address();
    if (!address) GTEST_SKIP() << kNoSessionBus;
    address_ = *address;
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
  }
  void TearDown() override {
    // TearDown also runs after SetUp has skipped, and then no context was made or pushed.
    if (context_ == nullptr) return;
    // Pending idle callbacks of closed connections run before the context goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  BusConnection connect() {
    auto bus = BusConnection::open(address_);
    EXPECT_TRUE(bus.has_value()) << bus.error();
    // ASSERT macros need a function returning void, so an exception ends the test here; GoogleTest
    // reports it as a failure.
    if (!bus) throw std::runtime_error(bus.error());
    return std::move(*bus);
  }

  std::string address_;
  GMainContext* context_ = nullptr;
};

TEST_F(SessionBusTest, TheBusAnswersItsOwnMethodsAndListsOurConnection) {
  BusConnection bus = connect();
  ASSERT_FALSE(bus.unique_name().empty());
  // Searching backwards from position 0 can match only at the start, so the result is 0 just when
  // the name begins with a colon.
  EXPECT_EQ(bus.unique_name().rfind(":", 0), 0u) << bus.unique_name();

  auto id = call(bus, context_, kBusName, kBusPath, kBusName, "GetId", nullptr);
  ASSERT_TRUE(id.reply) << id.error;
  const std::string text = reply_string(id);
  // The bus id is a 128-bit value written as 32 lowercase hex digits.
  EXPECT_EQ(text.size(), 32u) << text;
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;

  auto names = call(bus, context_, kBusName, kBusPath, kBusName, "ListNames", nullptr);
  ASSERT_TRUE(names.reply) << names.error;
  GVariantIter* iter = nullptr;
  // This allocates the iterator, which must be freed below, while the names read from it stay
  // owned by the reply.
  g_variant_get(names.reply.get(), "(as)", &iter);
  bool found = false;
  const gchar* name = nullptr;
  while (g_variant_iter_next(iter, "&s", &name)) found = found || bus.unique_name() == name;
  g_variant_iter_free(iter);
  EXPECT_TRUE(found) << bus.unique_name() << " is not among the bus's names";
}

// What a service sees of the calls made to it.
struct EchoService {
  std::string last_sender;
  int calls = 0;
};

void echo_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                 const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation,
                 gpointer data) {
  // Only methods of the exported interface reach here: GDBus answers others itself.
  auto* service = static_cast<EchoService*>(data);
  ++service->calls;
  service->last_sender = sender != nullptr ? sender : "";
  const gchar* text = nullptr;
  // The types need no check here, since GDBus has already compared the arguments with the
  // registered description.
  g_variant_get(parameters, "(&s)", &text);
  const std::string answer = std::string("echo: ") + text;
  // Answering hands the invocation over to GDBus, so it must not be used after this line.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", answer.c_str()));
}

TEST_F(SessionBusTest, AMethodCallRoundTripsToANamedServiceOnAnotherConnection) {
  // The process id keeps test runs on the same bus from claiming one name. The letter is needed
  // because a part of a well-known name may not begin with a digit: pid 4711 gives p4711.
  const std::string service_name = "org.tavio.test.Echo.p" + std::to_string(::getpid());
  // Declared before the server's scope, since the registration keeps a raw pointer to it and the
  // count is read again after the server has gone.
  EchoService service;
  BusConnection client = connect();
  {
    BusConnection server = connect();

    // Own a well-known name, as a real service would.
    auto owned = call(server, context_, kBusName, kBusPath, kBusName, "RequestName",
                      g_variant_new("(su)", service_name.c_str(), 4u /* DO_NOT_QUEUE */));
    ASSERT_TRUE(owned.reply) << owned.error;
    // With the no-queue flag a name that has an owner is answered with 3, where 1 means this
    // connection now owns it.
    guint32 result = 0;
    g_variant_get(owned.reply.get(), "(u)", &result);
    ASSERT_EQ(result, 1u) << "not the primary owner of " << service_name;

    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kEchoXml, &error);
    ASSERT_NE(node, nullptr) << error->message;
    // A local table is enough, as GDBus copies it during registration.
    const GDBusInterfaceVTable vtable{echo_method, nullptr, nullptr, {}};
    const guint registration = g_dbus_connection_register_object(
        server.get(), kEchoPath, node->interfaces[0], &vtable, &service, nullptr, &error);
    // The registration holds its own reference to the interface description. Releasing the node
    // before the assertion also frees it when that fails.
    g_dbus_node_info_unref(node);
    ASSERT_NE(registration, 0u) << error->message;

    // The request leaves by one connection and arrives on the other, and call() runs echo_method
    // while it waits. The non-ASCII text shows that UTF-8 survives both directions.
    auto echoed = call(client, context_, service_name.c_str(), kEchoPath, kEchoInterface, "Echo",
                       g_variant_new("(s)", "grüße"));
    ASSERT_TRUE(echoed.reply) << echoed.error;
    EXPECT_EQ(reply_string(echoed), "echo: grüße");
    EXPECT_EQ(service.calls, 1);
    // The bus, not the caller, names the sender.
    EXPECT_EQ(service.last_sender, client.unique_name());

    auto unknown = call(client, context_, service_name.c_str(), kEchoPath, kEchoInterface,
                        "Shout", g_variant_new("(s)", "x"));
    EXPECT_FALSE(unknown.reply);
    EXPECT_EQ(unknown.error, "org.freedesktop.DBus.Error.UnknownMethod");

    g_dbus_connection_unregister_object(server.get(), registration);
  }

  // The name went with its connection.
  auto gone = call(client, context_, service_name.c_str(), kEchoPath, kEchoInterface, "Echo",
                   g_variant_new("(s)", "anyone?"));
  // The name has no owner any more, so the bus itself answers, and the service's call count stays
  // at 1.
  EXPECT_FALSE(gone.reply);
  EXPECT_EQ(gone.error, "org.freedesktop.DBus.Error.ServiceUnknown");
  EXPECT_EQ(service.calls, 1);
}

}  // namespace
}  // namespace tavio::testing

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/power/linux/screensaver_inhibit.h"
#include "testing/session_bus.h"

namespace tavio::platform::power::linux_backend {
namespace {

constexpr const char* kXml =
    "<node><interface name='org.freedesktop.ScreenSaver'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
    "</interface></node>";

// The desktop's screen-saver service as far as inhibiting goes, on its own thread and bus
// connection, under a bus name only this test uses.
class FakeScreenSaver {
 public:
  explicit FakeScreenSaver(std::string address)
      : name_("org.tavio.test.ScreenSaver.p" + std::to_string(::getpid()) + "_" +
              std::to_string(counter_++)),
        thread_([this, address] { run(address); }) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
  }
  ~FakeScreenSaver() {
    stop_ = true;
    thread_.join();
  }

  const std::string& name() const { return name_; }
  bool ok() const { return owned_; }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeScreenSaver*>(data);
    std::lock_guard lock(self->mutex_);
    if (std::string(method) == "Inhibit") {
      const gchar* app = nullptr;
      const gchar* reason = nullptr;
      g_variant_get(params, "(&s&s)", &app, &reason);
      const guint32 cookie = self->next_cookie_++;
      self->calls_.push_back("Inhibit " + std::string(app) + " | " + reason + " -> " +
                             std::to_string(cookie));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    } else {
      guint32 cookie = 0;
      g_variant_get(params, "(u)", &cookie);
      self->calls_.push_back("UnInhibit " + std::to_string(cookie));
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    {
      auto bus = testing::BusConnection::open(address);
      guint registration = 0;
      if (bus) {
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            &FakeScreenSaver::on_call, nullptr, nullptr, {}};
        registration =
            g_dbus_connection_register_object(bus->get(), "/org/freedesktop/ScreenSaver",
                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        GVariant* reply = g_dbus_connection_call_sync(
            bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name_.c_str(), 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply != nullptr) {
          guint32 answer = 0;
          g_variant_get(reply, "(u)", &answer);
          owned_ = answer == 1;  // primary owner
          g_variant_unref(reply);
        }
      }
      {
        std::lock_guard lock(mutex_);
        started_ = true;
      }
      ready_.notify_all();
      while (!stop_) {
        if (!g_main_context_iteration(context, FALSE))
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (bus && registration != 0) g_dbus_connection_unregister_object(bus->get(), registration);
    }
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static inline std::atomic<int> counter_{0};
  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> owned_{false};
  guint32 next_cookie_ = 7;
  std::vector<std::string> calls_;
  std::thread thread_;
};

class ScreenSaverInhibitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto address = testing::session_bus_address();
    if (!address) GTEST_SKIP() << testing::kNoSessionBus;
    address_ = *address;
  }
  ScreenSaverInhibitOptions options_for(const FakeScreenSaver& service) const {
    ScreenSaverInhibitOptions options;
    options.bus_address = address_;
    options.bus_name = service.name();
    return options;
  }
  std::string address_;
};

TEST_F(ScreenSaverInhibitTest, AHoldInhibitsUntilItIsReleasedAndEachHoldHasItsOwnCookie) {
  FakeScreenSaver service(address_);
  ASSERT_TRUE(service.ok());
  ScreenSaverInhibit inhibit(options_for(service));

  auto first = inhibit.request();
  ASSERT_TRUE(first.has_value()) << first.error();
  auto second = inhibit.request();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(service.calls(),
            (std::vector<std::string>{"Inhibit Tavio | Recording a consultation -> 7",
                                      "Inhibit Tavio | Recording a consultation -> 8"}));
  first->reset();
  EXPECT_EQ(service.calls().back(), "UnInhibit 7");
  second->reset();
  EXPECT_EQ(service.calls().back(), "UnInhibit 8");
  EXPECT_EQ(service.calls().size(), 4u);
}

TEST_F(ScreenSaverInhibitTest, NoServiceOrNoBusIsARefusalNotACrash) {
  ScreenSaverInhibitOptions absent;
  absent.bus_address = address_;
  absent.bus_name = "org.tavio.test.NobodyOwnsThis.p" + std::to_string(::getpid());
  auto refused = ScreenSaverInhibit(absent).request();
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("screen-saver inhibit refused: "), std::string::npos)
      << refused.error();

  ScreenSaverInhibitOptions no_bus;
  no_bus.bus_address = "unix:path=/nonexistent/tavio-test-bus";
  auto unreachable = ScreenSaverInhibit(no_bus).request();
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().rfind("cannot reach the session bus: ", 0), 0u)
      << unreachable.error();
}

}  // namespace
}  // namespace tavio::platform::power::linux_backend

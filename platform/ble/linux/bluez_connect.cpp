/*
 * Brings a device's link up and waits until its services are resolved, and offers the plain D-Bus
 * call that reports just success or failure. connect_device registers a bus listener, looks at the
 * device's state, calls Connect if needed and then waits on a oneshot channel that the listener
 * settles. The listener and the coroutine share a small wait object, so the callback does not
 * reach into the coroutine's frame.
 */
#include "platform/ble/linux/bluez_connect.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "runtime/oneshot.h"
#include "runtime/time.h"

namespace tavio::platform::ble::bluez {

namespace {

using namespace std::chrono_literals;

// Lets many bus changes compete to settle one wait: the first outcome is sent and the sender
// dropped, so later ones do nothing.
struct ResolvedWait {
  std::mutex mu;
  std::optional<runtime::oneshot::Sender<PlatformResult<void>>> sender;
  void settle(PlatformResult<void> outcome) {
    std::lock_guard lock(mu);
    if (sender) (void)sender->send(std::move(outcome));
    sender.reset();
  }
};

PlatformError dropped() {
  return {codes::kDeviceUnreachable, "The device's link ended before its services were resolved."};
}

}  // namespace

// The strings are taken by value so that they live in the coroutine's frame; the bus is a
// reference and has to outlive the call.
boost::asio::awaitable<PlatformResult<void>> call_void(BluezBus& bus, std::string path,
                                                       std::string interface, std::string method,
                                                       Variant args, runtime::Duration timeout) {
  auto reply = co_await bus.call(std::move(path), std::move(interface), std::move(method),
                                 std::move(args), timeout);
  if (!reply) co_return std::unexpected(platform_error(reply.error()));
  co_return PlatformResult<void>{};
}

boost::asio::awaitable<PlatformResult<void>> connect_device(std::shared_ptr<BluezBus> bus,
                                                            std::string path,
                                                            runtime::Duration limit) {
  auto [sender, receiver] = runtime::oneshot::channel<PlatformResult<void>>();
  auto wait = std::make_shared<ResolvedWait>();
  wait->sender.emplace(std::move(sender));
  // Listening before the first look: a change between the two is not missed.
  const auto listener = bus->listen([bus_ptr = bus.get(), wait, path](const BusChange& change) {
    if (change.path != path || change.interface != kDeviceInterface) return;
    if (change.kind == BusChange::Kind::removed) {
      wait->settle(std::unexpected(dropped()));
      return;
    }
    const auto device = bus_ptr->device(path);
    if (!device) return;
    // Both flags are needed, since the link is up some time before the services are known.
    if (device->connected && device->services_resolved) {
      wait->settle(PlatformResult<void>{});
    } else if (!device->connected &&
               std::ranges::find(change.properties, "Connected") != change.properties.end()) {
      // Changes such as a new RSSI arrive before the link is up, when the device is also not
      // connected; just a change that names "Connected" counts as a drop.
      wait->settle(std::unexpected(dropped()));
    }
  });
  // Takes the listener off on every way out, including the coroutine being destroyed while it
  // waits.
  struct Unlisten {
    BluezBus& bus;
    std::uint64_t id;
    ~Unlisten() { bus.unlisten(id); }
  } unlisten{*bus, listener};

  const auto device = bus->device(path);
  if (!device) co_return std::unexpected(dropped());
  if (device->connected && device->services_resolved) co_return PlatformResult<void>{};
  if (!device->connected) {
    auto reply = co_await bus->call(path, kDeviceInterface, "Connect", Variant(), limit);
    // A link that came up by other means in the meantime is as good as our own, so the wait goes
    // on.
    if (!reply && reply.error().name != "org.bluez.Error.AlreadyConnected") {
      co_return std::unexpected(platform_error(reply.error()));
    }
    // The services may be resolved by the time Connect answers; then there is nothing to wait for.
    const auto now = bus->device(path);
    if (now && now->connected && now->services_resolved) co_return PlatformResult<void>{};
  }
  // Three layers come back: no value at all when the limit passed, an empty inner one when the
  // channel closed without an outcome, and else the outcome the listener settled.
  auto resolved = co_await runtime::timeout(limit, receiver.recv());
  if (!resolved) {
    co_return std::unexpected(PlatformError{codes::kDeviceUnreachable,
                                            "The device's services were not resolved in time."});
  }
  if (!*resolved) co_return std::unexpected(dropped());
  co_return std::move(**resolved);
}

}  // namespace tavio::platform::ble::bluez

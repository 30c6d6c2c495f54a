/*
 * Carries traffic between the host's objects and a peripheral model, and plays the scripted faults
 * that disturb it. State::open_link hands out one SimLink per id until that link is down; host
 * writes then go through it to the model, and the model's notifications come back to handlers and
 * streams. A link starts up and never returns to up once it has left it, and down is final.
 * Handlers, model calls and events run after the mutexes are released, because they may come back
 * into the same objects.
 */
#include "platform/ble/sim/sim_link.h"

#include <chrono>
#include <cstdio>

#include "runtime/time.h"

namespace tavio::platform::ble::sim {

// An empty result means the operation should carry on as normal. Otherwise the caller uses the
// fields that are set, testing the error first.
boost::asio::awaitable<std::optional<Replaced>> play(std::optional<Fault> fault) {
  if (!fault) co_return std::nullopt;
  switch (fault->kind) {
    case Fault::Kind::refuse_call:
    case Fault::Kind::fail:
      co_return Replaced{fault->error, std::nullopt, std::nullopt};
    case Fault::Kind::status:
      // Both are passed on, so one fault can set the status and the value of a CCCD read.
      co_return Replaced{std::nullopt, fault->status, fault->read_value};
    case Fault::Kind::hang:
      // Until the caller gives up: its cancellation ends this wait.
      co_await runtime::sleep(std::chrono::hours(24 * 365));
      co_return Replaced{closed_error(), std::nullopt, std::nullopt};
    case Fault::Kind::delay:
      co_await runtime::sleep(fault->delay);
      break;
  }
  // Reached only after a delay. A delay that carries a value waits first and then replaces just
  // the value read.
  if (fault->read_value) co_return Replaced{std::nullopt, std::nullopt, fault->read_value};
  co_return std::nullopt;
}

PlatformError unreachable_error() {
  return {codes::kDeviceUnreachable, "The remote device is not reachable."};
}

PlatformError closed_error() { return {codes::kIllegalStateChange, "The object has been closed."}; }

// Writes the low 48 bits, highest byte first, and ignores the bits above them: 0x1122AABBCC
// becomes 00:11:22:AA:BB:CC. That is 17 characters, and the buffer's 18th holds the terminating
// zero.
std::string address_text(std::uint64_t address) {
  char out[18];
  std::snprintf(
      out, sizeof out, "%02X:%02X:%02X:%02X:%02X:%02X",
      static_cast<unsigned>((address >> 40) & 0xFF), static_cast<unsigned>((address >> 32) & 0xFF),
      static_cast<unsigned>((address >> 24) & 0xFF), static_cast<unsigned>((address >> 16) & 0xFF),
      static_cast<unsigned>((address >> 8) & 0xFF), static_cast<unsigned>(address & 0xFF));
  return out;
}

std::shared_ptr<PeripheralModel> SimBle::State::model(const std::string& id) const {
  std::lock_guard lock(mu);
  const auto it = in_range.find(id);
  return it == in_range.end() ? nullptr : it->second;
}

std::shared_ptr<SimLink> SimBle::State::open_link(const std::string& id) {
  std::shared_ptr<SimLink> link;
  {
    std::lock_guard lock(mu);
    const auto model = in_range.find(id);
    if (model == in_range.end()) return nullptr;
    // A silent or unreachable link is still handed out as it is; only a down one is replaced.
    // Calling phase() here takes the link's mutex while the state's is held, so code holding a
    // link's mutex must not lock the state.
    if (auto it = links.find(id);
        it != links.end() && it->second->phase() != SimLink::Phase::down) {
      return it->second;
    }
    link = std::make_shared<SimLink>(weak_from_this(), id, model->second);
    // Stored before the lock is released, so a second caller for the same id finds this link and
    // does not make another.
    links[id] = link;
  }
  // Outside the lock because emit takes `mu` itself, and std::mutex cannot be locked twice by one
  // thread. A reused link returned earlier, so the model and the event streams hear of each link
  // once.
  link->model()->link_opened(link);
  emit({CentralEvent::Kind::device_connected, id});
  return link;
}

void SimBle::State::emit(CentralEvent event) {
  std::vector<runtime::mpsc::Sender<CentralEvent>> senders;
  {
    std::lock_guard lock(mu);
    senders = event_streams;
  }
  // A stream that cannot take the event does not keep it from the others.
  for (auto& sender : senders) (void)sender.try_send(event);
}

SimLink::SimLink(std::weak_ptr<SimBle::State> world, std::string id,
                 std::shared_ptr<PeripheralModel> model)
    : world_(std::move(world)), id_(std::move(id)), model_(std::move(model)) {}

SimLink::Phase SimLink::phase() const {
  std::lock_guard lock(mu_);
  return phase_;
}

bool SimLink::is_open() const { return phase() == Phase::up; }

void SimLink::notify(const Uuid& characteristic, Bytes value) {
  std::vector<GattCharacteristic::ValueHandler> handlers;
  std::vector<runtime::mpsc::Sender<Notification>> streams;
  {
    std::lock_guard lock(mu_);
    if (phase_ != Phase::up) return;
    const auto on = cccd_.find(characteristic);
    // As on a real peripheral, nothing is delivered until the host has written a CCCD value other
    // than none.
    if (on == cccd_.end() || on->second == CccdValue::none) return;
    // Handlers are copied and called after the lock is released, so one may add or remove handlers
    // from inside its call. A handler removed just after the copy can still be called once more.
    for (const auto& [token, entry] : value_handlers_) {
      if (entry.characteristic == characteristic) handlers.push_back(entry.handler);
    }
    streams = central_streams_;
  }
  std::optional<Fault> unreadable;
  if (auto world = world_.lock()) unreadable = world->faults.take("value_read");
  if (unreadable) {
    // The handlers learn that a value arrived but could not be read; the central streams get
    // nothing.
    const PlatformResult<Bytes> failed = std::unexpected(unreadable->error);
    for (auto& handler : handlers) handler(failed);
    return;
  }
  const PlatformResult<Bytes> delivered = value;
  for (auto& handler : handlers) handler(delivered);
  if (!streams.empty()) {
    // Stays nil if the model lists no service with this characteristic.
    Uuid service_uuid;
    for (const auto& service : model_->services()) {
      for (const auto& c : service.characteristics) {
        if (c.uuid == characteristic) service_uuid = service.uuid;
      }
    }
    for (auto& stream : streams) {
      (void)stream.try_send(Notification{characteristic, service_uuid, value});
    }
  }
}

void SimLink::end(LinkEnd how) {
  switch (how) {
    case LinkEnd::disconnected:
      finish(Phase::down, true);
      break;
    case LinkEnd::silent:
      finish(Phase::silent, false);
      break;
    case LinkEnd::unreachable:
      finish(Phase::unreachable, false);
      break;
  }
}

void SimLink::close_by_host() { finish(Phase::down, false); }

// Common path for every ending. `tell_status` is true only when the peer disconnects, so handlers
// are not called when the link goes silent or the host closes it.
void SimLink::finish(Phase phase, bool tell_status) {
  std::vector<BleDevice::StatusHandler> status_handlers;
  bool was_up = false;
  {
    std::lock_guard lock(mu_);
    if (phase_ == Phase::down) return;
    // The model is told of the closing only on leaving up. A link that goes silent and is then
    // closed by the host calls link_closed at the first step, and clears its streams and emits
    // device_disconnected at the second.
    was_up = phase_ == Phase::up;
    phase_ = phase;
    if (phase == Phase::down) central_streams_.clear();  // the central's streams end
    if (tell_status) {
      for (const auto& [token, handler] : status_handlers_) status_handlers.push_back(handler);
    }
  }
  if (was_up) model_->link_closed();
  const PlatformResult<ConnectionStatus> status = ConnectionStatus::disconnected;
  for (auto& handler : status_handlers) handler(status);
  if (phase == Phase::down) {
    if (auto world = world_.lock()) world->emit({CentralEvent::Kind::device_disconnected, id_});
  }
}

// Uses `this` after suspending, so the caller must hold the link until the write ends, as
// SimCharacteristic's coroutine does.
boost::asio::awaitable<PlatformResult<GattStatus>> SimLink::write(Uuid characteristic, Bytes value,
                                                                  WriteOption option) {
  const Phase now = phase();
  if (now == Phase::silent) {
    co_await runtime::sleep(std::chrono::hours(24 * 365));
    co_return std::unexpected(unreachable_error());
  }
  if (now != Phase::up) co_return std::unexpected(unreachable_error());
  co_return co_await model_->on_write(characteristic, std::move(value), option);
}

PlatformResult<GattStatus> SimLink::set_cccd(const Uuid& characteristic, CccdValue value) {
  std::lock_guard lock(mu_);
  // Tested under the same lock as the store, so no value is recorded once the link has ended.
  if (phase_ != Phase::up) return std::unexpected(unreachable_error());
  cccd_[characteristic] = value;
  return GattStatus::success;
}

CccdValue SimLink::cccd(const Uuid& characteristic) const {
  std::lock_guard lock(mu_);
  const auto it = cccd_.find(characteristic);
  return it == cccd_.end() ? CccdValue::none : it->second;
}

RegistrationToken SimLink::add_value_handler(const Uuid& characteristic,
                                             GattCharacteristic::ValueHandler handler) {
  std::lock_guard lock(mu_);
  const auto token = next_token_++;
  value_handlers_[token] = {characteristic, std::move(handler)};
  return token;
}

bool SimLink::remove_value_handler(RegistrationToken token) {
  std::lock_guard lock(mu_);
  return value_handlers_.erase(token) > 0;
}

RegistrationToken SimLink::add_status_handler(BleDevice::StatusHandler handler) {
  std::lock_guard lock(mu_);
  const auto token = next_token_++;
  status_handlers_[token] = std::move(handler);
  return token;
}

bool SimLink::remove_status_handler(RegistrationToken token) {
  std::lock_guard lock(mu_);
  return status_handlers_.erase(token) > 0;
}

runtime::mpsc::Receiver<Notification> SimLink::add_central_stream() {
  auto [sender, receiver] = runtime::mpsc::unbounded_channel<Notification>();
  std::lock_guard lock(mu_);
  // On a down link the sender is dropped here, so the receiver belongs to a stream that has
  // already ended.
  if (phase_ != Phase::down) central_streams_.push_back(std::move(sender));
  // The move is needed: a structured binding is not moved implicitly on return.
  return std::move(receiver);
}

}  // namespace tavio::platform::ble::sim

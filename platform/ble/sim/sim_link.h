/*
 * Holds the simulated world's shared state and the links opened in it. State owns the peripherals
 * and links, while a link points back weakly, so the two do not keep each other alive. GATT
 * objects share a link by shared_ptr, which lets it outlive its entry in the state. State and link
 * each have their own mutex, and the state's is taken first where both are needed.
 */
#pragma once
// Inside the simulated backend: one open link to one peripheral model, shared by the GATT
// objects and the central's peripheral handle that use it.

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ble/central.h"
#include "platform/ble/sim/peripheral_model.h"
#include "platform/ble/sim/sim_ble.h"
#include "runtime/mpsc.h"

namespace tavio::platform::ble::sim {

// Waits as the fault says; gives the error or status that replaces the operation's outcome.
struct Replaced {
  // When set, it settles the outcome and the other two fields are not looked at.
  std::optional<PlatformError> error;
  std::optional<GattStatus> status;
  // Used by CCCD reads alone; writes ignore it and go ahead.
  std::optional<CccdValue> read_value;
};
boost::asio::awaitable<std::optional<Replaced>> play(std::optional<Fault> fault);

PlatformError unreachable_error();
PlatformError closed_error();
std::string address_text(std::uint64_t address);

// Must be owned by a shared_ptr, since new links get their way back to it from weak_from_this.
struct SimBle::State : std::enable_shared_from_this<SimBle::State> {
  mutable std::mutex mu;
  std::map<std::string, std::shared_ptr<PeripheralModel>> in_range;
  // A down link stays here until open_link replaces it, so finding an entry does not mean it is
  // usable.
  std::map<std::string, std::shared_ptr<class SimLink>> links;
  std::vector<runtime::mpsc::Sender<CentralEvent>> event_streams;
  bool scanning = false;
  std::optional<RadioState> radio = RadioState::on;
  std::optional<PlatformError> radio_error;
  bool adapter_present = true;
  // Looked up by operation name, such as write_cccd or gatt_services(Cached).
  FaultScript faults;

  std::shared_ptr<PeripheralModel> model(const std::string& id) const;
  // The open link to the peripheral, or a new one.
  std::shared_ptr<SimLink> open_link(const std::string& id);
  void emit(CentralEvent event);
};

class SimLink final : public LinkPort, public std::enable_shared_from_this<SimLink> {
 public:
  // Only up carries traffic. On silent, writes hang; on unreachable and down they fail at once.
  // Silent and unreachable can still move on to down.
  enum class Phase { up, silent, unreachable, down };

  SimLink(std::weak_ptr<SimBle::State> world, std::string id,
          std::shared_ptr<PeripheralModel> model);

  const std::string& id() const { return id_; }
  const std::shared_ptr<PeripheralModel>& model() const { return model_; }
  Phase phase() const;

  // LinkPort.
  void notify(const Uuid& characteristic, Bytes value) override;
  void end(LinkEnd how) override;
  bool is_open() const override;

  // The host's side.
  boost::asio::awaitable<PlatformResult<GattStatus>> write(Uuid characteristic, Bytes value,
                                                           WriteOption option);
  PlatformResult<GattStatus> set_cccd(const Uuid& characteristic, CccdValue value);
  CccdValue cccd(const Uuid& characteristic) const;
  RegistrationToken add_value_handler(const Uuid& characteristic,
                                      GattCharacteristic::ValueHandler handler);
  bool remove_value_handler(RegistrationToken token);
  RegistrationToken add_status_handler(BleDevice::StatusHandler handler);
  bool remove_status_handler(RegistrationToken token);
  runtime::mpsc::Receiver<Notification> add_central_stream();
  void close_by_host();

 private:
  void finish(Phase phase, bool tell_status);

  std::weak_ptr<SimBle::State> world_;
  // This and the model pointer never change, so their getters return references without taking the
  // lock.
  const std::string id_;
  const std::shared_ptr<PeripheralModel> model_;
  mutable std::mutex mu_;
  Phase phase_ = Phase::up;
  // A characteristic with no entry reads as CccdValue::none.
  std::map<Uuid, CccdValue> cccd_;
  struct ValueHandlerEntry {
    Uuid characteristic;
    GattCharacteristic::ValueHandler handler;
  };
  std::map<RegistrationToken, ValueHandlerEntry> value_handlers_;
  std::map<RegistrationToken, BleDevice::StatusHandler> status_handlers_;
  std::vector<runtime::mpsc::Sender<Notification>> central_streams_;
  // Shared by both handler maps, so a value token never matches a status handler.
  RegistrationToken next_token_ = 1;
};

}  // namespace tavio::platform::ble::sim

#pragma once
// The device side of a simulated Bluetooth LE peripheral: what it advertises, its GATT layout,
// and how it answers writes. The simulated backend (SimBle) carries everything else: links,
// descriptors, handlers, streams, scans and injected platform faults.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/gatt.h"

namespace tavio::platform::ble::sim {

struct CharacteristicSpec {
  Uuid uuid;
  std::uint32_t properties = 0;
};

struct ServiceSpec {
  Uuid uuid;
  std::vector<CharacteristicSpec> characteristics;
};

struct Advertisement {
  std::string id;  // the Bluetooth address, "AA:BB:CC:DD:EE:FF"
  std::optional<std::string> name;
  std::vector<std::string> services;
  std::int16_t rssi = -50;
};

// Every way a link can end.
enum class LinkEnd {
  // The device drops the link: the host's connection-status handlers see "disconnected", the
  // central's streams end and its adapter reports the disconnect.
  disconnected,
  // The device goes quiet without a word: the link still looks up, writes never complete.
  silent,
  // The link is gone and the platform knows it, but reports nothing: every write fails with
  // "device unreachable".
  unreachable,
};

// The device's way back to the host while a link is open.
class LinkPort {
 public:
  virtual ~LinkPort() = default;
  // Delivered only while the host has notifications on for that characteristic.
  virtual void notify(const Uuid& characteristic, Bytes value) = 0;
  virtual void end(LinkEnd how) = 0;
  virtual bool is_open() const = 0;
};

class PeripheralModel {
 public:
  virtual ~PeripheralModel() = default;
  virtual Advertisement advertisement() const = 0;
  virtual std::vector<ServiceSpec> services() const = 0;
  virtual std::optional<std::string> name() const { return advertisement().name; }
  virtual void link_opened(std::shared_ptr<LinkPort> port) = 0;
  // Runs in the writer's task; may suspend (a delayed or hung write). A writer that abandons
  // the write cancels it.
  virtual boost::asio::awaitable<PlatformResult<GattStatus>> on_write(Uuid characteristic,
                                                                      Bytes value,
                                                                      WriteOption option) = 0;
  // The host closed the link, or the device ended it.
  virtual void link_closed() = 0;
};

}  // namespace tavio::platform::ble::sim

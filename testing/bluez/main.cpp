// tavio_fake_bluez <recorder.json>: a bus of its own with the fake BlueZ on it and the recorder
// emulator that the description names (the format of TAVIO_SIM_RECORDER) in range, for driving
// `tavio --headless` on its BlueZ backend by hand. Prints the line
// "DBUS_SYSTEM_BUS_ADDRESS=<address>" once it serves, then reads commands, one a line:
//   drop    the recorder drops its link (BlueZ reports Connected false)
//   calls   prints every call BlueZ received so far, one a line
// and ends, taking the bus with it, at the end of its input.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/ble/sim/peripheral_model.h"
#include "runtime/runtime.h"
#include "testing/bluez/fake_bluez.h"
#include "testing/bluez/private_bus.h"
#include "testing/recorder/recorder_description.h"
#include "testing/recorder/recorder_emulator.h"

int main(int argc, char** argv) {
  namespace bluez = tavio::testing::bluez;
  namespace recorder = tavio::testing::recorder;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <recorder.json>\n", argv[0]);
    return 2;
  }
  auto description = recorder::load_recorder_description(argv[1]);
  if (!description) {
    std::fprintf(stderr, "%s\n", description.error().c_str());
    return 1;
  }
  tavio::runtime::Runtime rt(tavio::runtime::Runtime::Options{.worker_threads = 1});
  auto bus = bluez::PrivateBus::start();
  if (!bus) {
    std::fprintf(stderr, "no bus: %s\n", bus.error().c_str());
    return 1;
  }
  auto fake = bluez::FakeBluez::start((*bus)->address(), rt);
  if (!fake) {
    std::fprintf(stderr, "no fake BlueZ: %s\n", fake.error().c_str());
    return 1;
  }
  auto emulator = recorder::RecorderEmulator::create(rt, std::move(*description));
  (*fake)->add_peripheral(emulator);
  std::cout << "DBUS_SYSTEM_BUS_ADDRESS=" << (*bus)->address() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "drop") {
      emulator->end_link(tavio::platform::ble::sim::LinkEnd::disconnected);
    } else if (line == "calls") {
      for (const auto& call : (*fake)->calls()) std::cout << call << '\n';
      std::cout << std::flush;
    } else if (!line.empty()) {
      std::cerr << "unknown command: " << line << std::endl;
    }
  }
  fake->reset();
  return 0;
}

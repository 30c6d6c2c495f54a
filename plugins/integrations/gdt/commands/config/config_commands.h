#pragma once
// validate_gdt_config, test_gdt_connection and get_pvs_systems: checks of a configuration the
// UI sends (nothing of it is stored), and the built-in table of known practice systems.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "shell/plugin.h"

namespace tavio::gdt {

struct PvsSystem {
  std::string name;
  std::string gdtId;
};

std::vector<PvsSystem> pvs_system_list();

boost::asio::awaitable<void> validate_gdt_config(shell::Call call);
boost::asio::awaitable<void> test_gdt_connection(shell::Call call);
void get_pvs_systems(shell::Call call);

}  // namespace tavio::gdt

#pragma once
// Part files that downloads of an ended process left in the offline cache. The program's own
// always go; a file named as earlier releases named their part files goes only when no row
// names it as its cached copy, since a recording of that very name takes the same name there.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>

#include "app/quorvelle/storage/sync_state.h"

namespace tavio::app::quorvelle {

// Gives the number removed. Blocking file-system work on the caller's task, as short as a
// listing of `cache`.
boost::asio::awaitable<std::size_t> remove_left_behind_part_files(QuorvelleSyncState& state,
                                                                  std::filesystem::path cache);

}  // namespace tavio::app::quorvelle

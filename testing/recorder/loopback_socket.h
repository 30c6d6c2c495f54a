#pragma once
// Plain sockets on 127.0.0.1 for the test doubles' own threads: a listener, a connection to one,
// and a send that hands over every byte without ever raising SIGPIPE.

#include <cstddef>
#include <cstdint>

#include "base/unique_fd.h"

namespace tavio::testing {

// A listener on 127.0.0.1:`port` (0: one the system picks), its port in `bound`; invalid when
// it cannot listen.
UniqueFd listen_on_loopback(std::uint16_t port, int backlog, std::uint16_t& bound);
// A connection to 127.0.0.1:`port`; invalid when none can be made.
UniqueFd connect_to_loopback(std::uint16_t port);

// Sends all `count` bytes, waiting for room as long as it takes. False when the peer is gone, or
// when `give_up` (a descriptor, -1: none) turns readable first: a thread that must end on request
// is never caught in a send to a peer that stopped reading.
bool send_all(int fd, const void* bytes, std::size_t count, int give_up = -1);

}  // namespace tavio::testing

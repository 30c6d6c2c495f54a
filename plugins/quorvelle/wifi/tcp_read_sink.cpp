#include "plugins/quorvelle/wifi/tcp_read_sink.h"

#include <algorithm>

#include "plugins/quorvelle/wifi/large_buffer.h"
#include "plugins/quorvelle/wifi/tcp_client.h"

namespace tavio::quorvelle::wifi {

std::expected<void, QuorvelleError> MemoryReadSink::start(std::uint64_t expected_size) {
  bytes_.clear();
  // A size announced by the device is not trusted with memory beyond the unsized limit. The
  // room covers what a read may still hand over past the size when the peer closes without a
  // marker, so the buffer is never moved (a copy of the whole file) by the last bytes.
  if (expected_size > 0) {
    reserve_large_buffer(bytes_, std::min(expected_size, kUnsizedReadLimit) +
                                     kExpectedSizeAllowance + kTcpReadBuffer);
  }
  return {};
}

std::expected<void, QuorvelleError> MemoryReadSink::append(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return {};
}

}  // namespace tavio::quorvelle::wifi

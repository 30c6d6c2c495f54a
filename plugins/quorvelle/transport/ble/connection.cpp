/*
 * Runs a peripheral's write and disconnect against a 5 s timer, so a peer that stops answering
 * cannot hold a caller for good. A write hands its outcome back, while the disconnect only logs it
 * and returns nothing, which lets it run with nobody awaiting it. Both take the peripheral as a
 * shared pointer by value, keeping it alive until the coroutine ends.
 */
#include "plugins/quorvelle/transport/ble/connection.h"

#include <chrono>

#include "base/log.h"
#include "runtime/time.h"

namespace tavio::quorvelle::ble {

namespace {

using namespace std::chrono_literals;

constexpr auto kWriteBound = 5s;
constexpr auto kDisconnectBound = 5s;
constexpr std::uint64_t kWriteBoundSecs = 5;

}  // namespace

AsyncResult<void> write_command(std::shared_ptr<pble::Peripheral> peripheral,
                                pble::CharacteristicInfo write_char, Bytes payload,
                                std::uint8_t write_type) {
  // Read before the payload is moved into the write, because the timeout message and error still
  // need the size.
  const std::uint64_t length = payload.size();
  const auto option =
      write_type == 0 ? pble::WriteOption::with_response : pble::WriteOption::without_response;
  auto write = peripheral->write(write_char, std::move(payload), option);
  auto outcome = co_await runtime::timeout(kWriteBound, std::move(write));
  if (!outcome) {
    TAVIO_WARN(kBleTarget,
               "[BLE] write_command timed out after {}s ({} bytes) \xE2\x80\x94 peer likely wedged",
               kWriteBoundSecs, length);
    co_return std::unexpected(QuorvelleError::ble_write_timeout(kWriteBoundSecs, length));
  }
  // Two layers: an empty outer value is the timeout handled above, and an error inside it is a
  // write that finished and failed.
  if (!*outcome) co_return std::unexpected(QuorvelleError::connection(outcome->error().message));
  co_return Result<void>{};
}

boost::asio::awaitable<void> cleanup_disconnect_detached(
    std::shared_ptr<pble::Peripheral> peripheral) {
  auto outcome = co_await runtime::timeout(kDisconnectBound, peripheral->disconnect());
  if (!outcome) {
    TAVIO_WARN(kBleTarget,
               "[BLE] cleanup disconnect timed out after {}s (detached, abandoning \xE2\x80\x94 "
               "subsequent reset_adapter() will supersede)",
               kWriteBoundSecs);
  } else if (!*outcome) {
    TAVIO_WARN(kBleTarget, "[BLE] cleanup disconnect failed (detached, non-fatal): {}",
               outcome->error().message);
  } else {
    TAVIO_DEBUG(kBleTarget, "[BLE] cleanup disconnect succeeded (detached)");
  }
}

}  // namespace tavio::quorvelle::ble

#pragma once
// Moves one firmware image into the recorder over its command channel: "APP&OTA&<n>", the
// device's "MCU&OTA", paced raw frames with erase pauses and retried write time-outs, then
// "APP&OT&OVER" and the device's verdict. Acknowledgements are counted, never waited for.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "plugins/quorvelle/error/quorvelle_error.h"
#include "plugins/quorvelle/transport/ble/transport.h"
#include "runtime/cancellation_token.h"
#include "runtime/mpsc.h"

namespace tavio::quorvelle::ota {

using namespace std::chrono_literals;

inline constexpr std::size_t kOtaFrameSize = 244;
inline constexpr auto kOtaFrameInterval = 50ms;
inline constexpr auto kReadyWait = 10s;
inline constexpr auto kCompletionWait = 30s;
inline constexpr std::uint64_t kFlashEraseBlock = 65'536;
inline constexpr auto kErasePause = 800ms;
inline constexpr int kMaxFrameAttempts = 5;
inline constexpr auto kRetryBackoffBase = 200ms;
inline constexpr auto kProgressMinInterval = 500ms;

struct OtaProgress {
  std::uint64_t bytes_sent = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t acks_received = 0;
  friend bool operator==(const OtaProgress&, const OtaProgress&) = default;
};

struct OtaTransferSummary {
  std::uint64_t total_bytes = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t acks_received = 0;
};

using TransferResult = std::expected<OtaTransferSummary, QuorvelleError>;

class OtaExecutor {
 public:
  virtual ~OtaExecutor() = default;
  virtual boost::asio::awaitable<TransferResult> execute(
      std::vector<std::uint8_t> firmware, std::shared_ptr<ble::Transport> transport,
      runtime::mpsc::Sender<OtaProgress> progress, runtime::CancellationToken cancel) = 0;
};

class BleOtaExecutor final : public OtaExecutor {
 public:
  boost::asio::awaitable<TransferResult> execute(std::vector<std::uint8_t> firmware,
                                                 std::shared_ptr<ble::Transport> transport,
                                                 runtime::mpsc::Sender<OtaProgress> progress,
                                                 runtime::CancellationToken cancel) override;
};

// The whole dialogue. `cancel` is honoured after the handshake, before each frame and write
// attempt, and during erase pauses and back-offs; never during the completion phase.
boost::asio::awaitable<TransferResult> run_ble_ota(std::vector<std::uint8_t> firmware,
                                                   std::shared_ptr<ble::Transport> transport,
                                                   runtime::mpsc::Sender<OtaProgress> progress,
                                                   runtime::CancellationToken cancel);

// Logs size, SipHash-1-3 (zero key, over the length as 8 little-endian bytes and the image),
// and the first and last 16 bytes, so a transferred image can be matched to its file.
void firmware_fingerprint(std::span<const std::uint8_t> image);

}  // namespace tavio::quorvelle::ota

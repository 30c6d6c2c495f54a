#pragma once
// A Wi-Fi download's file written to its part file (part_file.h) as its bytes come off the data
// connection, so no whole-file buffer is held and the disk is written while the rest arrives:
// every few MiB the written bytes are sent on to the disk without waiting, which leaves the
// commit's flush little to do. Dropped before its part file is taken and committed, the part
// file goes with it.

#include <filesystem>
#include <optional>
#include <system_error>

#include "app/quorvelle/transfer/part_file.h"
#include "plugins/quorvelle/wifi/tcp_read_sink.h"

namespace tavio::app {

class PartFileSink final : public tavio::quorvelle::wifi::TcpReadSink {
 public:
  // Measured on a paced 50 MB stream: the final flush fell from about 48 to 30 ms, with no
  // slower writes; a smaller step gave no steady gain.
  static constexpr std::uint64_t kWriteBackEvery = std::uint64_t{4} << 20;

  // `part`: the destination's part file, made on the blocking pool.
  PartFileSink(std::filesystem::path destination, quorvelle::PartFile part)
      : destination_(std::move(destination)), part_(std::move(part)) {}

  // A retried read writes the file again from its first byte into a fresh part file.
  std::expected<void, tavio::quorvelle::QuorvelleError> start(std::uint64_t expected_size) override;
  std::expected<void, tavio::quorvelle::QuorvelleError> append(
      std::span<const std::uint8_t> bytes) override;

  // The file-system error that failed the read, if one did.
  const std::optional<std::error_code>& failure() const { return failure_; }
  // The written part file, for its commit on the blocking pool.
  std::optional<quorvelle::PartFile> take_part() { return std::exchange(part_, std::nullopt); }

 private:
  tavio::quorvelle::QuorvelleError failed(std::error_code error);

  std::filesystem::path destination_;
  std::optional<quorvelle::PartFile> part_;
  std::uint64_t written_ = 0;
  std::uint64_t unflushed_ = 0;
  std::optional<std::error_code> failure_;
};

}  // namespace tavio::app

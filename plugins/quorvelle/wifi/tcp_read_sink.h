#pragma once
// Where a read of the recorder's data stream puts a file's bytes as they arrive, so a file goes
// straight to its destination instead of through a whole-file buffer. A read hands over only the
// file's own bytes, in order: the end marker and any surplus past the expected size never reach
// the sink, since the read holds back the few bytes that may yet turn out to be either.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "plugins/quorvelle/error/quorvelle_error.h"

namespace tavio::quorvelle::wifi {

class TcpReadSink {
 public:
  virtual ~TcpReadSink() = default;
  // A read attempt begins (`expected_size`: 0 when none): whatever an earlier attempt handed
  // over is dropped, since a retried file starts again from its first byte.
  virtual std::expected<void, QuorvelleError> start(std::uint64_t expected_size) = 0;
  // The next bytes of the file. A failure ends the read with that error.
  virtual std::expected<void, QuorvelleError> append(std::span<const std::uint8_t> bytes) = 0;
  // Every byte this attempt has taken off the connection so far, end marker and held-back bytes
  // included: told after each read of the socket, even one whose bytes reach no append yet.
  virtual void taken_off_connection(std::uint64_t /*total*/) {}
};

// The file in memory, for callers that want its bytes rather than a file on disk.
class MemoryReadSink final : public TcpReadSink {
 public:
  std::expected<void, QuorvelleError> start(std::uint64_t expected_size) override;
  std::expected<void, QuorvelleError> append(std::span<const std::uint8_t> bytes) override;

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace tavio::quorvelle::wifi

#pragma once
// The SHA-256 of a file being written, taken from the same bytes on a thread of its own while
// the caller writes them: a fast copy then costs the longer of writing and hashing instead of
// their sum. Small blocks are hashed on the caller's thread, where the hand-over would cost more
// than it saves.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace tavio::app::quorvelle {

class OverlappedSha256 {
 public:
  // Blocks from this size on go to the hashing thread (started by the first of them). Smaller
  // ones, a small recording's whole file among them, cost less hashed here than the thread's
  // start and hand-over.
  static constexpr std::size_t kOverlapFrom = std::size_t{1} << 20;

  static std::expected<OverlappedSha256, std::error_code> start();

  OverlappedSha256(OverlappedSha256&&) noexcept;
  OverlappedSha256& operator=(OverlappedSha256&&) noexcept;
  ~OverlappedSha256();

  // Starts hashing `bytes`, which stay valid and unchanged until `wait` returns. One block at a
  // time: every `begin` is followed by a `wait`.
  void begin(std::span<const std::uint8_t> bytes);
  // Returns once the block given to `begin` is hashed.
  std::error_code wait();
  // The digest of every block, in lower-case hex; the digest is spent.
  std::expected<std::string, std::error_code> finish();

 private:
  struct Shared;
  explicit OverlappedSha256(std::unique_ptr<Shared> shared);
  std::unique_ptr<Shared> shared_;
};

}  // namespace tavio::app::quorvelle

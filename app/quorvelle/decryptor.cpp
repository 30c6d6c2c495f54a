#include "app/quorvelle/decryptor.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "app/quorvelle/audio_header.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "base/unique_fd.h"
#include "plugins/quorvelle/protocol/recording_key.h"

namespace tavio::app::quorvelle {
namespace {

namespace protocol = tavio::quorvelle::protocol;
using Kind = BulkSyncError::Kind;

constexpr std::string_view kDecryptorTarget = "app::quorvelle::decryptor";
static_assert(kDecryptBufferBytes % protocol::kAesBlock == 0);
static_assert(kDecryptBufferBytes >= kAudioProbeBytes);

struct Candidate {
  RecordingKey key;
  std::string_view label;
};

// Paths in info-and-above lines reach the crash service as breadcrumbs.
std::string logged(const std::filesystem::path& path) { return redacted_file_name(path.string()); }

BulkSyncError read_error(const std::filesystem::path& source, const std::string& why) {
  return BulkSyncError(Kind::io, fmt::format("Cannot read {}: {}", source.string(), why));
}

// The source, read at any offset; a read that fails or ends early reads as an I/O error.
class SourceFile {
 public:
  static std::expected<SourceFile, BulkSyncError> open(const std::filesystem::path& source) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(source, ec);
    if (!ec && !exists) {
      return std::unexpected(
          BulkSyncError(Kind::file_not_found, "File not found: " + source.string()));
    }
    const auto size = ec ? 0 : std::filesystem::file_size(source, ec);
    UniqueFd fd(ec ? -1 : ::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (ec || !fd.valid()) {
      return std::unexpected(
          read_error(source, ec ? ec.message() : std::generic_category().message(errno)));
    }
    return SourceFile(source, std::move(fd), size);
  }

  std::uint64_t size() const { return size_; }

  std::expected<void, BulkSyncError> read_at(std::uint64_t offset, std::span<std::uint8_t> into) {
    while (!into.empty()) {
      const ssize_t got = ::pread(fd_.get(), into.data(), into.size(), static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0)
        return std::unexpected(read_error(source_, std::generic_category().message(EIO)));
      into = into.subspan(static_cast<std::size_t>(got));
      offset += static_cast<std::uint64_t>(got);
    }
    return {};
  }

 private:
  SourceFile(std::filesystem::path source, UniqueFd fd, std::uint64_t size)
      : source_(std::move(source)), fd_(std::move(fd)), size_(size) {}

  std::filesystem::path source_;
  UniqueFd fd_;
  std::uint64_t size_;
};

// The output under a temporary name until commit() renames it into place; dropped uncommitted,
// the temporary file goes.
class PartialOutput {
 public:
  static std::expected<PartialOutput, BulkSyncError> open(const std::filesystem::path& output) {
    PartialOutput out(output);
    out.fd_ =
        UniqueFd(::open(out.partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.fd_.valid()) return std::unexpected(out.failure(errno));
    return out;
  }
  PartialOutput(PartialOutput&& other) noexcept
      : output_(std::move(other.output_)),
        partial_(std::move(other.partial_)),
        fd_(std::move(other.fd_)),
        committed_(std::exchange(other.committed_, true)) {}
  PartialOutput& operator=(PartialOutput&&) = delete;
  ~PartialOutput() {
    if (committed_) return;
    fd_.reset();
    std::error_code ignored;
    std::filesystem::remove(partial_, ignored);
  }

  std::expected<void, BulkSyncError> write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t put = ::write(fd_.get(), bytes.data(), bytes.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return std::unexpected(failure(put < 0 ? errno : EIO));
      bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return {};
  }

  std::expected<std::filesystem::path, BulkSyncError> commit() {
    if (::close(fd_.release()) != 0) return std::unexpected(failure(errno));
    std::error_code ec;
    std::filesystem::rename(partial_, output_, ec);
    if (ec) return std::unexpected(failure(ec.value()));
    committed_ = true;
    return output_;
  }

 private:
  // "&" is in no recorder file's name: the decrypted copy of a recording named "X.partial" may
  // be waiting for its upload beside the one being written for X.
  explicit PartialOutput(const std::filesystem::path& output) : output_(output), partial_(output) {
    partial_ += "&partial";
  }
  BulkSyncError failure(int code) const {
    return BulkSyncError(Kind::io, fmt::format("Cannot write file {}: {}", output_.string(),
                                               std::generic_category().message(code)));
  }

  std::filesystem::path output_;
  std::filesystem::path partial_;
  UniqueFd fd_;
  bool committed_ = false;
};

// Writes the first `length` bytes of the source's first `through` bytes to `output`, one
// buffer-full at a time, each decrypted in place when `decrypt` is given (`through` and the
// buffer are then whole blocks). The buffer already holds the source's leading bytes, as many as
// fit.
std::expected<std::filesystem::path, BulkSyncError> stream_to(
    const std::filesystem::path& output, SourceFile& source, std::span<std::uint8_t> buffer,
    std::uint64_t through, std::uint64_t length, protocol::Aes128Ecb* decrypt) {
  auto out = PartialOutput::open(output);
  if (!out) return std::unexpected(out.error());
  for (std::uint64_t offset = 0; offset < length; offset += buffer.size()) {
    const auto chunk = buffer.first(std::min<std::uint64_t>(buffer.size(), through - offset));
    if (offset != 0) {
      if (auto read = source.read_at(offset, chunk); !read) return std::unexpected(read.error());
    }
    if (decrypt != nullptr) decrypt->run(chunk.data(), chunk.size(), chunk.data());
    if (auto written =
            out->write(chunk.first(std::min<std::uint64_t>(chunk.size(), length - offset)));
        !written) {
      return std::unexpected(written.error());
    }
  }
  return out->commit();
}

std::vector<Candidate> candidates(const std::optional<RecordingKey>& key,
                                  const std::optional<RecordingKey>& fallback) {
  std::vector<Candidate> out;
  if (key) {
    out.push_back({*key, "binding-code derived"});
    if (fallback && *fallback != *key)
      out.push_back({*fallback, "FIXED_AES_KEY (legacy fallback)"});
  } else if (fallback) {
    out.push_back({*fallback, "FIXED_AES_KEY"});
  }
  return out;
}

// The length of `length` decrypted bytes once their padding is gone, with the padding step's log
// lines. Padding lies in the last block or, for a file cut short, the one before: `tail` is the
// decryption of the last two blocks (the last one when there is only one).
std::uint64_t unpadded_length(std::span<const std::uint8_t> tail, std::uint64_t length,
                              std::string_view label) {
  if (auto pad = protocol::pkcs7_padding_length(tail)) {
    TAVIO_DEBUG(kDecryptorTarget, "[decryptor] {} — PKCS7 unpadding OK", label);
    return length - *pad;
  }
  TAVIO_WARN(kDecryptorTarget,
             "[decryptor] {} — PKCS7 removal failed, trying without last block (file may be "
             "truncated)",
             label);
  if (length >= 2 * protocol::kAesBlock) {
    if (auto pad = protocol::pkcs7_padding_length(tail.first(protocol::kAesBlock))) {
      TAVIO_INFO(kDecryptorTarget,
                 "[decryptor] {} — successfully unpadded without last block (truncated file)",
                 label);
      return length - protocol::kAesBlock - *pad;
    }
  }
  TAVIO_WARN(kDecryptorTarget,
             "[decryptor] {} — returning decrypted data as-is (no valid PKCS7 padding found)",
             label);
  return length;
}

}  // namespace

std::optional<RecordingKey> configured_fallback_key() {
  if (auto code = protocol::validate_binding_code(
          protocol::RecordingKeySettings::from_environment().fallback_code)) {
    return *code;
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, BulkSyncError> decrypt_recording(
    const std::filesystem::path& source, const std::filesystem::path& output,
    const std::optional<RecordingKey>& key, const std::optional<std::string>& device_filename) {
  return decrypt_recording(source, output, key, device_filename, configured_fallback_key());
}

std::expected<std::filesystem::path, BulkSyncError> decrypt_recording(
    const std::filesystem::path& source, const std::filesystem::path& output,
    const std::optional<RecordingKey>& key, const std::optional<std::string>& device_filename,
    const std::optional<RecordingKey>& fallback_key) {
  TAVIO_DEBUG(kDecryptorTarget,
              "[decryptor] Starting decryption: src={}, has_key={}, device_filename={}",
              source.string(), key.has_value(),
              device_filename ? "Some(" + debug_quoted(*device_filename) + ")" : "None");

  if (output.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(output.parent_path(), ec);
    if (ec) {
      return std::unexpected(
          BulkSyncError(Kind::io, fmt::format("Cannot create temp directory {}: {}",
                                              output.parent_path().string(), ec.message())));
    }
  }

  bool decrypted_named = false;
  bool encrypted_named = false;
  const std::string name = device_filename.value_or("");
  if (device_filename) {
    std::string_view stem = name;
    if (stem.ends_with(".mp3")) stem.remove_suffix(4);
    if (stem.size() >= 10) {
      decrypted_named = name.starts_with("decrypted_");
      encrypted_named = name.starts_with("encrypted_");
    }
  }

  if (decrypted_named) {
    TAVIO_INFO(kDecryptorTarget,
               "[decryptor] Filename {} has decrypted_ prefix — copying as-is (no decryption)",
               redacted_file_name(name));
  }
  auto file = SourceFile::open(source);
  if (!file) return std::unexpected(file.error());
  const std::uint64_t size = file->size();
  if (size == 0) {
    return std::unexpected(
        BulkSyncError(Kind::decryption_failed,
                      fmt::format("File {} is empty — nothing to process", source.string())));
  }
  // Every decision below looks at the leading bytes or the last two blocks only, so one buffer
  // streams the rest.
  const auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(kDecryptBufferBytes);
  const std::span<std::uint8_t> buffer(storage.get(), kDecryptBufferBytes);
  const auto leading = buffer.first(std::min<std::uint64_t>(size, buffer.size()));
  if (auto read = file->read_at(0, leading); !read) return std::unexpected(read.error());
  const auto head = leading.first(std::min(leading.size(), kAudioProbeBytes));

  if (decrypted_named) {
    if (has_audio_header(head)) return stream_to(output, *file, buffer, size, size, nullptr);
    return std::unexpected(BulkSyncError(
        Kind::decryption_failed,
        fmt::format("File {} has decrypted_ prefix but no valid MP3 header — firmware may have "
                    "mislabelled an encrypted file",
                    name)));
  }

  if (!encrypted_named && has_audio_header(head)) {
    TAVIO_INFO(kDecryptorTarget,
               "[decryptor] File {} ({} bytes) has a known audio header — detected as UNENCRYPTED, "
               "copying as-is",
               logged(source), size);
    return stream_to(output, *file, buffer, size, size, nullptr);
  }

  const auto keys = candidates(key, fallback_key);

  const std::uint64_t remainder = size % protocol::kAesBlock;
  const std::uint64_t m = size - remainder;
  if (remainder != 0) {
    if (m == 0) {
      return std::unexpected(BulkSyncError(
          Kind::decryption_failed,
          fmt::format("File {} ({} bytes) is smaller than one AES block", source.string(), size)));
    }
    TAVIO_WARN(
        kDecryptorTarget,
        "[decryptor] File {} is not block-aligned ({} bytes, remainder {}). Truncating to {} "
        "bytes ({} complete blocks) — iOS compat.",
        logged(source), size, remainder, m, m / protocol::kAesBlock);
  }
  std::array<std::uint8_t, 2 * protocol::kAesBlock> tail_storage{};
  const auto cipher_tail =
      std::span(tail_storage).last(std::min<std::uint64_t>(m, tail_storage.size()));
  if (auto read = file->read_at(m - cipher_tail.size(), cipher_tail); !read) {
    return std::unexpected(read.error());
  }

  // Each key is tried on the leading bytes only; the whole file is decrypted once, with the key
  // that gave audio.
  const auto probe = leading.first(std::min<std::uint64_t>(m, kAudioProbeBytes));
  for (const auto& candidate : keys) {
    TAVIO_DEBUG(kDecryptorTarget, "[decryptor] Trying {} on {} ({} bytes)", candidate.label,
                source.string(), m);
    if (!has_audio_header(protocol::decrypt_aes_block_run(candidate.key, probe))) {
      TAVIO_DEBUG(kDecryptorTarget, "[decryptor] {} — no audio header in output, trying next key",
                  candidate.label);
      continue;
    }
    TAVIO_INFO(kDecryptorTarget, "[decryptor] {} produced valid audio header — key is correct",
               candidate.label);
    protocol::Aes128Ecb decrypt(candidate.key, protocol::Aes128Ecb::Direction::decrypt);
    const auto tail = protocol::decrypt_aes_block_run(candidate.key, cipher_tail);
    const auto length = unpadded_length(tail, m, candidate.label);
    return stream_to(output, *file, buffer, m, length, &decrypt);
  }

  // Diagnostics only: a valid padding never makes a key acceptable without audio. Whether the
  // padding is valid depends on the last block alone.
  for (const auto& candidate : keys) {
    const auto last =
        protocol::decrypt_aes_block_run(candidate.key, cipher_tail.last(protocol::kAesBlock));
    if (protocol::pkcs7_padding_length(last)) {
      TAVIO_WARN(kDecryptorTarget,
                 "[decryptor] {} PKCS7 passed but no audio header — rejecting (potential wrong-key "
                 "false positive)",
                 candidate.label);
    }
  }
  return std::unexpected(BulkSyncError(
      Kind::decryption_failed,
      fmt::format("File {} ({} bytes) has no recognized audio header and all decryption keys "
                  "failed — file may be corrupted or encrypted with an unknown key",
                  source.string(), size)));
}

}  // namespace tavio::app::quorvelle

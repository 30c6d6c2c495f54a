#include "app/quorvelle/decryptor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <span>
#include <system_error>
#include <vector>

#include "app/quorvelle/audio_header.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "plugins/quorvelle/protocol/recording_key.h"

namespace tavio::app::quorvelle {
namespace {

namespace protocol = tavio::quorvelle::protocol;
using Kind = BulkSyncError::Kind;

constexpr std::string_view kDecryptorTarget = "app::quorvelle::decryptor";

struct Candidate {
  RecordingKey key;
  std::string_view label;
};

// Paths in info-and-above lines reach the crash service as breadcrumbs.
std::string logged(const std::filesystem::path& path) { return redacted_file_name(path.string()); }

std::expected<std::vector<std::uint8_t>, BulkSyncError> read_all(
    const std::filesystem::path& source) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(source, ec);
  if (!ec && !exists) {
    return std::unexpected(
        BulkSyncError(Kind::file_not_found, "File not found: " + source.string()));
  }
  auto size = ec ? 0 : std::filesystem::file_size(source, ec);
  std::ifstream in(source, std::ios::binary);
  if (ec || !in) {
    const auto why = ec ? ec.message() : std::generic_category().message(errno);
    return std::unexpected(
        BulkSyncError(Kind::io, fmt::format("Cannot read {}: {}", source.string(), why)));
  }
  std::vector<std::uint8_t> bytes(size);
  if (size > 0 &&
      !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return std::unexpected(BulkSyncError(
        Kind::io,
        fmt::format("Cannot read {}: {}", source.string(), std::generic_category().message(EIO))));
  }
  return bytes;
}

std::expected<std::filesystem::path, BulkSyncError> write_all(const std::filesystem::path& output,
                                                              std::span<const std::uint8_t> bytes) {
  auto partial = output;
  partial += ".partial";
  auto fail = [&](int code) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return std::unexpected(
        BulkSyncError(Kind::io, fmt::format("Cannot write file {}: {}", output.string(),
                                            std::generic_category().message(code))));
  };
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return fail(errno);
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int write_errno = written ? 0 : (errno != 0 ? errno : EIO);
  const bool closed = std::fclose(file) == 0;
  if (!written) return fail(write_errno);
  if (!closed) return fail(errno != 0 ? errno : EIO);
  std::error_code ec;
  std::filesystem::rename(partial, output, ec);
  if (ec) return fail(ec.value());
  return output;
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

// The length of `raw` once its padding is gone, with the padding step's log lines.
std::size_t unpadded_length(std::span<const std::uint8_t> raw, std::string_view label) {
  if (auto pad = protocol::pkcs7_padding_length(raw)) {
    TAVIO_DEBUG(kDecryptorTarget, "[decryptor] {} — PKCS7 unpadding OK", label);
    return raw.size() - *pad;
  }
  TAVIO_WARN(kDecryptorTarget,
             "[decryptor] {} — PKCS7 removal failed, trying without last block (file may be "
             "truncated)",
             label);
  const std::size_t length = raw.size();
  if (length >= 32) {
    if (auto pad = protocol::pkcs7_padding_length(raw.first(length - 16))) {
      TAVIO_INFO(kDecryptorTarget,
                 "[decryptor] {} — successfully unpadded without last block (truncated file)",
                 label);
      return length - 16 - *pad;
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
               name);
  }
  auto bytes = read_all(source);
  if (!bytes) return std::unexpected(bytes.error());
  const std::size_t size = bytes->size();
  if (size == 0) {
    return std::unexpected(
        BulkSyncError(Kind::decryption_failed,
                      fmt::format("File {} is empty — nothing to process", source.string())));
  }
  const std::span<const std::uint8_t> all(*bytes);
  if (decrypted_named) {
    if (has_audio_header(all.first(std::min(size, kAudioProbeBytes))))
      return write_all(output, all);
    return std::unexpected(BulkSyncError(
        Kind::decryption_failed,
        fmt::format("File {} has decrypted_ prefix but no valid MP3 header — firmware may have "
                    "mislabelled an encrypted file",
                    name)));
  }

  if (!encrypted_named && has_audio_header(all.first(std::min(size, kAudioProbeBytes)))) {
    TAVIO_INFO(kDecryptorTarget,
               "[decryptor] File {} ({} bytes) has a known audio header — detected as UNENCRYPTED, "
               "copying as-is",
               logged(source), size);
    return write_all(output, all);
  }

  const auto keys = candidates(key, fallback_key);

  const std::size_t remainder = size % protocol::kAesBlock;
  const std::size_t m = size - remainder;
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
  const std::span<const std::uint8_t> data = all.first(m);

  // Each key is tried on the leading bytes only; the whole file is decrypted once, with the key
  // that gave audio.
  const std::size_t probe = std::min(m, kAudioProbeBytes);
  for (const auto& candidate : keys) {
    TAVIO_DEBUG(kDecryptorTarget, "[decryptor] Trying {} on {} ({} bytes)", candidate.label,
                source.string(), m);
    const auto head = protocol::decrypt_aes_block_run(candidate.key, data.first(probe));
    if (!has_audio_header(head)) {
      TAVIO_DEBUG(kDecryptorTarget, "[decryptor] {} — no audio header in output, trying next key",
                  candidate.label);
      continue;
    }
    TAVIO_INFO(kDecryptorTarget, "[decryptor] {} produced valid audio header — key is correct",
               candidate.label);
    protocol::Aes128Ecb(candidate.key, protocol::Aes128Ecb::Direction::decrypt)
        .run(bytes->data(), m, bytes->data());
    const std::span<const std::uint8_t> raw(bytes->data(), m);
    return write_all(output, raw.first(unpadded_length(raw, candidate.label)));
  }

  // Diagnostics only: a valid padding never makes a key acceptable without audio. Whether the
  // padding is valid depends on the last block alone.
  for (const auto& candidate : keys) {
    const auto last =
        protocol::decrypt_aes_block_run(candidate.key, data.last(protocol::kAesBlock));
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

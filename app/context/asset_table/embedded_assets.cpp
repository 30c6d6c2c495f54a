/*
 * Looks a key up through a perfect hash and reads what the chosen entry points at in one shared
 * blob. The hash gives an index for any key once the table has entries, so files and pages alike
 * count as found only when the stored key equals the one asked for. Offsets and lengths are
 * checked against the blob first, and a bad range reads as a missing key. File contents then pass
 * through the Brotli decoder on each request, while page hashes are copied out as text.
 */
#include "app/context/asset_table/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tavio::app::context {
namespace {

constexpr std::size_t kBufferSize = 4096;

// Lets unique_ptr free the decoder on every return path, including the early ones for damaged
// input.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<shell::AssetBytes> brotli_decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  shell::AssetBytes out;
  // Only a first guess: the decompressed size is not known here, and the vector grows past it when
  // needed.
  out.reserve(stream.size());
  std::array<std::uint8_t, kBufferSize> buffer;
  std::size_t consumed = 0;
  while (true) {
    // The input goes in slices of at most one buffer, straight from the mapped table.
    std::size_t slice = std::min(kBufferSize, stream.size() - consumed);
    const std::uint8_t* next_in = stream.data() + consumed;
    std::size_t avail_in = slice;
    BrotliDecoderResult result;
    // One slice may expand to many buffers, so the decoder is drained before it is offered more
    // input.
    do {
      std::uint8_t* next_out = buffer.data();
      std::size_t avail_out = buffer.size();
      result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out,
                                             &next_out, nullptr);
      out.insert(out.end(), buffer.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Only bytes the decoder took are counted, which is how input left over after the end of the
    // stream shows up below.
    consumed += slice - avail_in;
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (consumed != stream.size()) return std::nullopt;  // bytes after the end of the stream
      return out;
    }
    // Needs more input.
    if (consumed == stream.size()) return std::nullopt;  // truncated
  }
}

std::optional<std::string_view> EmbeddedAssets::key_at(std::uint64_t offset,
                                                       std::uint64_t length) const {
  // The length is compared with the room left after offset because offset + length could wrap. In
  // a blob of 100 bytes, offset 90 with length 20 fails as 20 > 10.
  if (offset > tables_.blob.size() || length > tables_.blob.size() - offset) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(tables_.blob.data()) + offset, length);
}

const AssetEntry* EmbeddedAssets::find(std::string_view key) const {
  auto index = entry_index(key_hashes(tables_.asset_hash_key, key), tables_.asset_displacements,
                           tables_.asset_entries.size());
  if (!index) return nullptr;
  const AssetEntry& entry = tables_.asset_entries[*index];
  auto stored = key_at(entry.key_offset, entry.key_length);
  return stored && *stored == key ? &entry : nullptr;
}

bool EmbeddedAssets::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<shell::AssetBytes> EmbeddedAssets::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  if (entry->value_offset > tables_.blob.size() ||
      entry->value_length > tables_.blob.size() - entry->value_offset) {
    return std::nullopt;
  }
  return brotli_decompress(tables_.blob.subspan(entry->value_offset, entry->value_length));
}

std::vector<shell::CspHash> EmbeddedAssets::hashes(std::string_view key) const {
  std::vector<shell::CspHash> out;
  out.reserve(tables_.script_hashes.size() + 4);
  for (auto h : tables_.script_hashes) out.push_back({shell::CspHashKind::script, std::string(h)});
  // Pages have their own hash key and displacements, so an index from the asset table means
  // nothing here.
  auto index = entry_index(key_hashes(tables_.page_hash_key, key), tables_.page_displacements,
                           tables_.page_entries.size());
  if (!index) return out;
  const PageHashEntry& page = tables_.page_entries[*index];
  auto stored = key_at(page.key_offset, page.key_length);
  if (!stored || *stored != key) return out;
  // The sum is made in 64 bits, and a range running past the text list yields the global hashes
  // alone.
  std::uint64_t end = std::uint64_t{page.first_hash} + page.hash_count;
  if (end > tables_.page_hash_texts.size()) return out;
  for (std::uint64_t i = page.first_hash; i < end; ++i) {
    out.push_back({shell::CspHashKind::script, std::string(tables_.page_hash_texts[i])});
  }
  return out;
}

std::vector<std::string_view> EmbeddedAssets::keys() const {
  std::vector<std::string_view> out;
  out.reserve(tables_.asset_entries.size());
  for (const auto& e : tables_.asset_entries) {
    // An entry whose key range is bad is skipped, so the result can be shorter than size().
    if (auto k = key_at(e.key_offset, e.key_length)) out.push_back(*k);
  }
  return out;
}

}  // namespace tavio::app::context

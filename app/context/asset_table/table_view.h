#pragma once
// The embedded asset table as it lies in the program's read-only data: one blob holding, per
// entry, the key's bytes directly followed by the value's Brotli stream, plus small index
// arrays. The generator writes these; the build links them in; EmbeddedAssets reads them.

#include <cstdint>
#include <span>
#include <string_view>

#include "app/context/asset_table/perfect_hash.h"

namespace tavio::app::context {

// Four 64-bit words per entry: where the key and the value lie in the blob.
struct AssetEntry {
  std::uint64_t key_offset = 0;
  std::uint64_t key_length = 0;
  std::uint64_t value_offset = 0;
  std::uint64_t value_length = 0;
};

// A page of the page-hash map: its key (the same bytes as the page's asset key, in the blob)
// and its run of hashes in `page_hash_texts`.
struct PageHashEntry {
  std::uint64_t key_offset = 0;
  std::uint64_t key_length = 0;
  std::uint32_t first_hash = 0;
  std::uint32_t hash_count = 0;
};

struct AssetTableView {
  std::span<const std::uint8_t> blob;
  std::uint64_t asset_hash_key = 0;
  std::span<const Displacement> asset_displacements;
  std::span<const AssetEntry> asset_entries;
  // "'sha256-...'" of every script file, valid on every page.
  std::span<const std::string_view> script_hashes;
  std::uint64_t page_hash_key = 0;
  std::span<const Displacement> page_displacements;
  std::span<const PageHashEntry> page_entries;
  std::span<const std::string_view> page_hash_texts;
};

}  // namespace tavio::app::context

#pragma once
// Builds the embedded asset table from the files of the web build: pages prepared for
// per-load nonces, every file compressed with Brotli on its own, both perfect-hash maps, the
// script hashes of every script file and the inline-script hashes of every page.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app/context/asset_table/table_view.h"

namespace tavio::app::context {

struct SourceFile {
  std::string key;  // "/index.html": "/" then the path below the web folder, '/'-separated
  std::string content;
};

struct TableBuildOptions {
  int brotli_quality = 11;
  std::uint64_t seed = 0x7461766f;  // fixed: the same input gives the same table
};

class BuiltTable {
 public:
  std::vector<std::uint8_t> blob;
  std::uint64_t asset_hash_key = 0;
  std::vector<Displacement> asset_displacements;
  std::vector<AssetEntry> asset_entries;
  std::vector<std::string> script_hashes;
  std::uint64_t page_hash_key = 0;
  std::vector<Displacement> page_displacements;
  std::vector<PageHashEntry> page_entries;
  std::vector<std::string> page_hash_texts;

  // Valid while this object lives and is not changed.
  AssetTableView view() const;

 private:
  mutable std::vector<std::string_view> script_views_;
  mutable std::vector<std::string_view> page_hash_views_;
};

bool is_page_key(std::string_view key);
bool is_script_key(std::string_view key);

std::expected<BuiltTable, std::string> build_asset_table(std::vector<SourceFile> files,
                                                         const TableBuildOptions& options = {});

}  // namespace tavio::app::context

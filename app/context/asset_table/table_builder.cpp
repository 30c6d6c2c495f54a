/*
 * Turns the files of a web build into one byte blob plus the index arrays that a lookup reads.
 * Files are sorted and checked, pages are rewritten and scripts hashed before anything is
 * compressed. A first perfect hash then sets the order in which keys and Brotli streams enter the
 * blob. A second one covers the pages alone and points back at key bytes already stored, so it has
 * to run later.
 */
#include "app/context/asset_table/table_builder.h"

#include <brotli/encode.h>

#include <algorithm>
#include <map>

#include "app/context/asset_table/csp_hash.h"
#include "app/context/asset_table/page_markup.h"

namespace tavio::app::context {
namespace {

std::expected<std::string, std::string> compress(std::string_view data, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  if (out.empty())
    out.resize(16);  // the bound is 0 only for absurd sizes; keep room for an empty stream
  // In and out: the call reads it as the room available and overwrites it with the number of bytes
  // written.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::unexpected(std::string("Brotli compression failed"));
  }
  out.resize(size);
  return out;
}

// Keys are paths below the web folder: "/" then non-empty segments, no "." or "..", no
// backslash or control character.
std::expected<void, std::string> check_key(std::string_view key) {
  auto bad = [&](std::string why) {
    return std::unexpected("bad key \"" + std::string(key) + "\": " + why);
  };
  if (!key.starts_with('/')) return bad("does not start with /");
  // Starts past the leading slash. "/a//b" yields "a" and then an empty segment, so it is refused,
  // as are "/" alone and a trailing slash.
  std::size_t start = 1;
  while (true) {
    std::size_t slash = key.find('/', start);
    std::string_view segment =
        key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return bad("empty, . or .. segment");
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (char c : key) {
    // The cast keeps UTF-8 bytes of 0x80 and above out of the control range where char is signed.
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return bad("backslash or control character");
  }
  return {};
}

}  // namespace

bool is_page_key(std::string_view key) { return key.ends_with(".html"); }

bool is_script_key(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

AssetTableView BuiltTable::view() const {
  // The spans need contiguous string_views, which the string vectors cannot offer, so each call
  // refills these two caches and the returned view points into them.
  script_views_.assign(script_hashes.begin(), script_hashes.end());
  page_hash_views_.assign(page_hash_texts.begin(), page_hash_texts.end());
  AssetTableView v;
  v.blob = blob;
  v.asset_hash_key = asset_hash_key;
  v.asset_displacements = asset_displacements;
  v.asset_entries = asset_entries;
  v.script_hashes = script_views_;
  v.page_hash_key = page_hash_key;
  v.page_displacements = page_displacements;
  v.page_entries = page_entries;
  v.page_hash_texts = page_hash_views_;
  return v;
}

std::expected<BuiltTable, std::string> build_asset_table(std::vector<SourceFile> files,
                                                         const TableBuildOptions& options) {
  // Makes the table independent of the order the files arrive in. `keys` follows the same order,
  // so a position in one is a position in the other.
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  std::vector<std::string> keys;
  keys.reserve(files.size());
  std::map<std::string, std::vector<std::string>, std::less<>> page_scripts;
  BuiltTable table;
  for (auto& file : files) {
    if (auto ok = check_key(file.key); !ok) return std::unexpected(ok.error());
    if (is_page_key(file.key)) {
      auto page = prepare_page(file.content);
      if (!page) return std::unexpected(file.key + ": " + page.error());
      file.content = std::move(page->html);
      std::vector<std::string> hashes;
      for (const auto& script : page->inline_scripts) hashes.push_back(csp_sha256_source(script));
      // A page without inline scripts is still recorded, with an empty list, and so gets a page
      // entry.
      page_scripts.emplace(file.key, std::move(hashes));
    }
    if (is_script_key(file.key)) table.script_hashes.push_back(csp_sha256_source(file.content));
    keys.push_back(file.key);
  }

  auto assets = build_perfect_hash(keys, options.seed);
  if (!assets) return std::unexpected(assets.error());
  table.asset_hash_key = assets->hash_key;
  table.asset_displacements = std::move(assets->displacements);
  std::map<std::string_view, std::size_t> entry_of_key;
  // Entries are pushed in slot order because a lookup uses the hash result directly as an index
  // into them.
  for (std::size_t slot = 0; slot < assets->order.size(); ++slot) {
    const SourceFile& file = files[assets->order[slot]];
    auto value = compress(file.content, options.brotli_quality);
    if (!value) return std::unexpected(file.key + ": " + value.error());
    AssetEntry entry;
    entry.key_offset = table.blob.size();
    entry.key_length = file.key.size();
    table.blob.insert(table.blob.end(), file.key.begin(), file.key.end());
    // A 5-byte key at offset 0 puts its value at 5; a 20-byte stream then puts the next key at 25.
    entry.value_offset = table.blob.size();
    entry.value_length = value->size();
    table.blob.insert(table.blob.end(), value->begin(), value->end());
    table.asset_entries.push_back(entry);
    entry_of_key.emplace(file.key, slot);
  }

  std::vector<std::string> page_keys;
  for (const auto& [key, _] : page_scripts) page_keys.push_back(key);
  // The XOR gives the page map a seed different from the asset map's.
  auto pages = build_perfect_hash(page_keys, options.seed ^ 0x70616765ULL);
  if (!pages) return std::unexpected(pages.error());
  table.page_hash_key = pages->hash_key;
  table.page_displacements = std::move(pages->displacements);
  for (std::size_t slot = 0; slot < pages->order.size(); ++slot) {
    const std::string& key = page_keys[pages->order[slot]];
    const AssetEntry& asset = table.asset_entries[entry_of_key.at(key)];
    const auto& hashes = page_scripts.find(key)->second;
    PageHashEntry entry;
    entry.key_offset = asset.key_offset;
    entry.key_length = asset.key_length;
    // Taken before the insert, so it is the start of this page's run: pages with 2, 0 and 3 hashes
    // get 0, 2 and 2.
    entry.first_hash = static_cast<std::uint32_t>(table.page_hash_texts.size());
    entry.hash_count = static_cast<std::uint32_t>(hashes.size());
    table.page_hash_texts.insert(table.page_hash_texts.end(), hashes.begin(), hashes.end());
    table.page_entries.push_back(entry);
  }
  return table;
}

}  // namespace tavio::app::context

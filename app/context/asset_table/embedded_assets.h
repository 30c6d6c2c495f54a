#pragma once
// The embedded-asset record: the program's web pages, scripts, styles and media, served to
// the windows from a read-only table (see table_view.h). Nothing is cached: every get()
// decompresses the stored stream again, so only requested files ever take memory.

#include <optional>
#include <string_view>
#include <vector>

#include "app/context/asset_table/table_view.h"
#include "shell/assets.h"

namespace tavio::app::context {

class EmbeddedAssets final : public shell::AssetSource {
 public:
  // `tables` must outlive this object (the linked-in tables live as long as the program).
  explicit EmbeddedAssets(AssetTableView tables) : tables_(tables) {}

  // The file's bytes, or none for a key that is absent or whose stream does not decompress.
  std::optional<shell::AssetBytes> get(std::string_view key) const override;
  // The script hashes valid on every page, then those of `key` when it is a page.
  std::vector<shell::CspHash> hashes(std::string_view key) const override;

  bool contains(std::string_view key) const;
  std::size_t size() const { return tables_.asset_entries.size(); }
  // Every stored key, in table order.
  std::vector<std::string_view> keys() const;

 private:
  std::optional<std::string_view> key_at(std::uint64_t offset, std::uint64_t length) const;
  const AssetEntry* find(std::string_view key) const;

  AssetTableView tables_;
};

// Decompresses one Brotli stream; none when it is malformed, truncated or followed by
// anything.
std::optional<shell::AssetBytes> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace tavio::app::context

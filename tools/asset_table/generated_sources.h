#pragma once
// The build's view of an asset table: the blob as a binary file, a C++ source that places it
// in read-only data with an assembler .incbin (no byte array in source), and a small C++
// index with the hash keys, displacements, entries and hashes.

#include <expected>
#include <filesystem>
#include <string>

#include "app/context/asset_table/table_builder.h"

namespace tavio::tools {

inline constexpr std::string_view kBlobFile = "asset_blob.bin";
inline constexpr std::string_view kBlobSource = "asset_blob.cpp";
inline constexpr std::string_view kIndexSource = "asset_index.cpp";

// The source that .incbin's `blob_path` (absolute). Carries the blob's SHA-256 so a compiler
// cache, which does not see the included file, never reuses an object built from other bytes.
std::expected<std::string, std::string> blob_source(const std::filesystem::path& blob_path,
                                                    std::string_view blob_sha256_hex);
// The source that defines linked_asset_tables() (app/context/linked_asset_tables.h).
std::string index_source(const app::context::BuiltTable& table);

// Writes the three files into `out_dir`, each through a temporary name.
std::expected<void, std::string> write_generated_sources(const app::context::BuiltTable& table,
                                                         const std::filesystem::path& out_dir);

}  // namespace tavio::tools

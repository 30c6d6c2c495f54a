/*
 * Serves assets and their CSP hashes from public maps that a test fills directly.
 */
#pragma once
// An asset table in a map, for tests.

#include <map>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace tavio::shell::test {

class MapAssets final : public AssetSource {
 public:
  // std::less<> lets find() take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> files;
  std::vector<CspHash> global;
  std::map<std::string, std::vector<CspHash>, std::less<>> pages;

  std::optional<AssetBytes> get(std::string_view key) const override {
    auto it = files.find(key);
    if (it == files.end()) return std::nullopt;
    return AssetBytes(it->second.begin(), it->second.end());
  }
  std::vector<CspHash> hashes(std::string_view key) const override {
    // The global hashes come first and the page's own follow; a key without an entry in pages gets
    // the global ones alone.
    auto out = global;
    if (auto it = pages.find(key); it != pages.end())
      out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
  }
};

}  // namespace tavio::shell::test

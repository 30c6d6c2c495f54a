#pragma once
// The local name of a recorder's folder or file in the offline cache and the temporary folder.
// The copies there get suffixes while they are written ("&part", "&partial"), so a name keeps
// its form only while the longest of those still fits one file-system name (255 bytes): up to
// 247 bytes. A longer name, legal on the recorder, becomes its first bytes, "~", 16 hex digits
// of a fingerprint of the whole name, and its extension, 247 bytes in all. A 247-byte name that
// already looks like that is shortened the same way, so names that differ anywhere keep
// different local names; every other name that fits keeps its form.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavio::app::quorvelle {

inline constexpr std::size_t kMaxCacheNameBytes = 247;

std::string cache_name(std::string_view device_name);

}  // namespace tavio::app::quorvelle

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

#include "app/quorvelle/transfer/part_file.h"

namespace tavio::app::quorvelle {

inline constexpr std::size_t kMaxCacheNameBytes = 247;

std::string cache_name(std::string_view device_name);

// The name the recorder's copy is fetched under to compare it with a row: "&probe" after the
// file's local name, itself shortened so that the download's "&part" still fits one
// file-system name. '&' is in no recorder name, so no recording's own copy takes it.
inline constexpr std::string_view kComparisonSuffix = "&probe";
inline constexpr std::size_t kMaxComparisonNameBytes =
    255 - kComparisonSuffix.size() - kPartFileSuffix.size();
std::string comparison_name(std::string_view device_name);

// `device_name`, or when it is longer than `max_bytes` (or looks like a shortened name of that
// length) its first bytes, "~", the fingerprint and its extension: `max_bytes` bytes in all.
std::string local_name_within(std::string_view device_name, std::size_t max_bytes);

}  // namespace tavio::app::quorvelle

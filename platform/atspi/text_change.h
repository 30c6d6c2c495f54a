#pragma once
// Telling from a text before and after an insertion whether the insertion is what changed it:
// the text around the place it went in stands as it was, and what stands there instead is about
// as long as the inserted text (a toolkit may change its letter case or add a space). Plain
// text comparisons; offsets count characters, as the accessibility interfaces do.

#include <cstddef>
#include <string>

#include "platform/atspi/focused_text.h"

namespace tavio::platform::atspi {

enum class TextChange {
  inserted,   // the text around `range` is as it was, and about `inserted` characters replace it
  unchanged,  // the text is as it was
  partial,    // a change confined to `range`, shorter than the insertion: it may still be going on
  other,      // anything else
};

// `before` and `after` are UTF-8; `range` is where the insertion went (empty for the caret);
// `inserted` the length of the inserted text in characters.
TextChange classify_text_change(const std::string& before, const std::string& after,
                                TextRange range, std::size_t inserted);

}  // namespace tavio::platform::atspi

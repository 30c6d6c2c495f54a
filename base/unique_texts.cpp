/*
 * Pairs an ordered list with a hash set that answers whether a text has come before.
 */
#include "base/unique_texts.h"

#include <utility>

namespace tavio {

bool UniqueTexts::add(std::string text) {
  if (!seen_.insert(text).second) return false;
  // The set took its own copy, so the text can be moved.
  items_.push_back(std::move(text));
  return true;
}

std::vector<std::string> UniqueTexts::take() && {
  seen_.clear();
  return std::move(items_);
}

}  // namespace tavio

#include "platform/atspi/text_change.h"

#include <glib.h>

#include <algorithm>

namespace tavio::platform::atspi {
namespace {

// The byte offset of character `offset` of `text` (its end when the text is shorter).
std::size_t byte_offset(const std::string& text, int offset) {
  const gchar* begin = text.c_str();
  const gchar* end = begin + text.size();
  const gchar* at = begin;
  for (int i = 0; i < offset && at < end; ++i) at = g_utf8_next_char(at);
  return static_cast<std::size_t>(std::min(at, end) - begin);
}

}  // namespace

TextChange classify_text_change(const std::string& before, const std::string& after,
                                TextRange range, std::size_t inserted) {
  if (after == before) return TextChange::unchanged;
  const std::size_t start = byte_offset(before, range.start);
  const std::size_t end = byte_offset(before, std::max(range.start, range.end));
  const std::size_t kept_tail = before.size() - end;
  if (after.size() < start + kept_tail || after.compare(0, start, before, 0, start) != 0 ||
      after.compare(after.size() - kept_tail, kept_tail, before, end, kept_tail) != 0) {
    return TextChange::other;
  }
  const auto middle = static_cast<std::size_t>(
      g_utf8_strlen(after.c_str() + start, static_cast<gssize>(after.size() - start - kept_tail)));
  // "About as long": autocorrection or a space a toolkit adds is not another insertion. A change
  // that adds nothing is none, however short the text: a selection deleted is not a word typed.
  const std::size_t slack = std::max<std::size_t>(2, inserted / 5);
  if (middle > 0 && middle + slack >= inserted && middle <= inserted + slack) {
    return TextChange::inserted;
  }
  if (middle < inserted) return TextChange::partial;
  return TextChange::other;
}

}  // namespace tavio::platform::atspi

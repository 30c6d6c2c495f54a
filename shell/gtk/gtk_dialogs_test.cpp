/*
 * Checks extension_pattern by its effect in GTK's own matcher instead of comparing pattern
 * strings, so a pattern that looks right but that GTK reads differently still fails.
 */
#include "shell/gtk/gtk_dialogs.h"

#include <gtest/gtest.h>

namespace tavio::shell::gtk {
namespace {

// Whether GTK's own file filter, given the pattern for `extension`, shows `name`.
bool filter_shows(const char* extension, const char* name) {
  GtkFileFilter* filter = gtk_file_filter_new();
  // A new filter has a floating reference; sinking it makes it ours, so the unref below frees it.
  g_object_ref_sink(filter);
  gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
  GtkFileFilterInfo info{};
  // `contains` tells GTK which fields are filled in, and pattern rules are matched against the
  // display name.
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  bool shown = gtk_file_filter_filter(filter, &info);
  g_object_unref(filter);
  return shown;
}

TEST(ExtensionPattern, FileFiltersMatchTheExtensionInAnyLetterCase) {
  struct Case {
    const char* extension;
    const char* name;
    bool shown;
  };
  const Case cases[] = {
      {"pdf", "note.pdf", true},
      {"pdf", "NOTE.PDF", true},
      {"pdf", "note.Pdf", true},
      {"PDF", "note.pdf", true},
      {"pdf", "note.pdfx", false},
      {"pdf", "note_pdf", false},
      {"pdf", "pdf", false},
      {"gdt", "patient.GDT", true},
      {"tar.gz", "backup.TAR.gz", true},
      {"tar.gz", "backup.gz", false},
      {"mp3", "chunk.MP3", true},
      {"a*b", "x.a*b", true},  // a wildcard in the extension is taken literally
      {"a*b", "x.azzb", false},
      {"a?b", "x.aXb", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_shows(c.extension, c.name), c.shown) << c.extension << " vs " << c.name;
  }
}

}  // namespace
}  // namespace tavio::shell::gtk

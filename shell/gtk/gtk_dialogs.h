#pragma once
// Message, question and file dialogs with GTK. Each dialog is modal for its parent window
// (when one is named and open) and answers once, on the main thread, when it closes.

#include <gtk/gtk.h>

#include <functional>
#include <list>
#include <string_view>

#include "shell/dialogs.h"

namespace tavio::shell::gtk {

class GtkDialogs final : public DialogProvider {
 public:
  // Finds the open window with a label (null when there is none).
  using WindowLookup = std::function<GtkWindow*(std::string_view label)>;
  explicit GtkDialogs(WindowLookup lookup) : lookup_(std::move(lookup)) {}
  // Closes the dialogs still open; each answers as cancelled.
  ~GtkDialogs() override;
  GtkDialogs(const GtkDialogs&) = delete;
  GtkDialogs& operator=(const GtkDialogs&) = delete;

  void show_message(const MessageDialogOptions& options,
                    std::function<void(bool)> on_done) override;
  void show_open(const OpenDialogOptions& options,
                 std::function<void(std::optional<std::vector<std::string>>)> on_done) override;
  void show_save(const SaveDialogOptions& options,
                 std::function<void(std::optional<std::string>)> on_done) override;

 private:
  GtkWindow* parent(const std::optional<std::string>& label) const;
  void track(GtkWidget* dialog);

  WindowLookup lookup_;
  // Open dialogs, as weak pointers (a list, so the slots GTK clears never move).
  std::list<GtkWidget*> open_;
};

// "pdf" -> "*.[pP][dD][fF]": GTK 3 file filters compare names case-sensitively.
std::string extension_pattern(std::string_view extension);

}  // namespace tavio::shell::gtk

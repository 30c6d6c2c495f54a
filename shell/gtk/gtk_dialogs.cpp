/*
 * Builds message, open and save dialogs that do not block: a show call creates the widget,
 * attaches a one-time answer, records the dialog and returns, and the GTK main loop delivers the
 * result later. The answer hangs on both the response and the destroy signal, and whichever comes
 * first wins. It turns the GTK response into a bool, a path list or a path, with false or nullopt
 * for a cancel. The destructor relies on this: destroying a dialog that is still open is enough to
 * make its caller hear a cancel.
 */
#include "shell/gtk/gtk_dialogs.h"

#include <filesystem>
#include <utility>

namespace tavio::shell::gtk {
namespace {

// Heap box for the callable, since a GTK signal handler carries only one pointer of user data. The
// closure of the "response" handler owns it.
template <typename Handle>
struct Pending {
  Handle on_done;
};

// The callable runs before the dialog is destroyed because the file dialogs still read their
// chosen paths from the widget. `destroy` is false when GTK is already tearing the dialog down.
template <typename Handle>
void answer(GtkDialog* dialog, gpointer data, int response, bool destroy) {
  auto* pending = static_cast<Pending<Handle>*>(data);
  // Disconnecting frees `pending`; after it nothing can answer a second time.
  Handle run = std::move(pending->on_done);
  // Both handlers were connected with the same data pointer, so this removes both, and the
  // gtk_widget_destroy below does not come back here through "destroy".
  g_signal_handlers_disconnect_by_data(dialog, data);
  run(dialog, response);
  if (destroy) gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Runs `handle(dialog, response)` once: when the dialog answers, or as a cancel when it is
// destroyed first (with its parent window, say). The dialog is destroyed after answering.
template <typename Handle>
void on_response(GtkDialog* dialog, Handle handle) {
  auto* pending = new Pending<Handle>{std::move(handle)};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
        answer<Handle>(d, data, response, true);
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Pending<Handle>*>(data); },
      GConnectFlags{});
  // Connected without a destroy notifier: the "response" closure already deletes `pending`, and a
  // second deleter would free it twice.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkDialog* d, gpointer data) {
                     answer<Handle>(d, data, GTK_RESPONSE_NONE, false);
                   }),
                   pending);
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// GTK hands over both the list and the strings in it, so each name is copied and freed, then the
// list itself.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* l = files; l; l = l->next) {
    paths.emplace_back(static_cast<char*>(l->data));
    g_free(l->data);
  }
  g_slist_free(files);
  return paths;
}

// Takes a folder or a file path. With an existing folder /tmp and no /tmp/a.pdf, saving
// "/tmp/a.pdf" opens /tmp and proposes "a.pdf", while opening it only shows /tmp. The error_code
// overloads make an unreadable path count as absent instead of throwing.
void apply_default_path(GtkFileChooser* chooser, const std::optional<std::string>& path,
                        bool saving) {
  if (!path || path->empty()) return;
  std::error_code ec;
  std::filesystem::path p(*path);
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  }
  // A proposed name need not exist yet, but a file can be preselected for opening only if it does.
  if (saving && p.has_filename()) {
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  } else if (std::filesystem::exists(p, ec)) {
    gtk_file_chooser_set_filename(chooser, p.c_str());
  }
}

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

}  // namespace

// Letters become a two-case class, and digits, dots and non-ASCII bytes, which have no ASCII case,
// pass through: "mp3" gives "*.[mM][pP]3" and "a*b" gives "*.[aA][*][bB]".
std::string extension_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    char lower = g_ascii_tolower(c);
    char upper = g_ascii_toupper(c);
    if (lower != upper) {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Literal, not a wildcard: GTK's matcher takes a bracketed single character as itself.
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// The weak pointers hold the addresses of list slots. Moving a std::list keeps its nodes in place,
// so GTK still clears the right slots while the loop destroys the dialogs, and callbacks that
// reach `open_` do not disturb the iteration.
GtkDialogs::~GtkDialogs() {
  // Dialogs still open answer as cancelled while their callers are still there.
  auto open = std::move(open_);
  for (GtkWidget* dialog : open) {
    if (dialog) gtk_widget_destroy(dialog);
  }
  // A slot is still set if something else holds a reference to the dialog. Its weak pointer must
  // go before the list does, or GTK would later write into freed memory.
  for (GtkWidget*& dialog : open) {
    if (dialog)
      g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&dialog));
  }
}

// Slots of finished dialogs are null and are dropped here, at the next dialog. The address is
// taken after push_back because it must be that of the stored slot, not of the parameter.
void GtkDialogs::track(GtkWidget* dialog) {
  open_.remove_if([](GtkWidget* d) { return d == nullptr; });
  open_.push_back(dialog);
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&open_.back()));
}

// Null means a dialog without a parent, which the callers then leave non-modal.
GtkWindow* GtkDialogs::parent(const std::optional<std::string>& label) const {
  if (!label || !lookup_) return nullptr;
  return lookup_(*label);
}

void GtkDialogs::show_message(const MessageDialogOptions& options,
                              std::function<void(bool)> on_done) {
  GtkWindow* owner = parent(options.parent_label);
  // The text goes through "%s" so that a percent sign in it is not read as a format. With an
  // owner, the dialog is destroyed along with it, which answers as a cancel.
  GtkWidget* dialog = gtk_message_dialog_new(
      owner,
      owner ? static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
            : GtkDialogFlags{},
      message_type(options.kind), GTK_BUTTONS_NONE, "%s", options.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  auto* box = GTK_DIALOG(dialog);
  switch (options.buttons) {
    case MessageButtons::ok:
      gtk_dialog_add_button(box, options.ok_label.value_or("_OK").c_str(), GTK_RESPONSE_OK);
      break;
    case MessageButtons::ok_cancel:
      gtk_dialog_add_button(box, options.cancel_label.value_or("_Cancel").c_str(),
                            GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(box, options.ok_label.value_or("_OK").c_str(), GTK_RESPONSE_OK);
      break;
    case MessageButtons::yes_no:
      gtk_dialog_add_button(box, options.cancel_label.value_or("_No").c_str(), GTK_RESPONSE_NO);
      gtk_dialog_add_button(box, options.ok_label.value_or("_Yes").c_str(), GTK_RESPONSE_YES);
      break;
  }
  gtk_dialog_set_default_response(
      box, options.buttons == MessageButtons::yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
  // Cancel, No, closing the window and GTK_RESPONSE_NONE all give false, even for a dialog that
  // has only an OK button.
  on_response(box, [on_done = std::move(on_done)](GtkDialog*, int response) {
    on_done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  });
  track(dialog);
  gtk_widget_show(dialog);
}

void GtkDialogs::show_open(const OpenDialogOptions& options,
                           std::function<void(std::optional<std::vector<std::string>>)> on_done) {
  GtkWindow* owner = parent(options.parent_label);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      options.title.c_str(), owner,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  if (owner) gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // The chooser's own Enter (and its check of a typed name) activates the default button.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, options.filters);
  apply_default_path(chooser, options.default_path, false);
  on_response(GTK_DIALOG(dialog), [on_done = std::move(on_done)](GtkDialog* d, int response) {
    if (response != GTK_RESPONSE_ACCEPT) {
      on_done(std::nullopt);
      return;
    }
    // The result is a list even when `multiple` is off; it then holds one path. An accept without
    // a path counts as a cancel, so callers never get an empty list.
    auto paths = chosen_paths(GTK_FILE_CHOOSER(d));
    if (paths.empty()) {
      on_done(std::nullopt);
    } else {
      on_done(std::move(paths));
    }
  });
  track(dialog);
  gtk_widget_show(dialog);
}

void GtkDialogs::show_save(const SaveDialogOptions& options,
                           std::function<void(std::optional<std::string>)> on_done) {
  GtkWindow* owner = parent(options.parent_label);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      options.title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  if (owner) gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // GTK asks before an existing file is chosen, and the accept arrives only once the user agrees.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, options.filters);
  apply_default_path(chooser, options.default_path, true);
  on_response(GTK_DIALOG(dialog), [on_done = std::move(on_done)](GtkDialog* d, int response) {
    if (response != GTK_RESPONSE_ACCEPT) {
      on_done(std::nullopt);
      return;
    }
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
    if (!name) {
      on_done(std::nullopt);
      return;
    }
    std::string path(name);
    g_free(name);
    on_done(std::move(path));
  });
  track(dialog);
  gtk_widget_show(dialog);
}

}  // namespace tavio::shell::gtk

#pragma once
// Native dialogs, implemented by each backend. Every call is made on the main thread; the
// answer comes back through the callback (on the main thread), once.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavio::shell {

enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct MessageDialogOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = MessageButtons::ok;
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
  std::optional<std::string> parent_label;  // window the dialog is modal for
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots: "pdf", "gdt"
};

struct OpenDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> parent_label;
};

struct SaveDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  std::optional<std::string> parent_label;
};

class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  // true when the affirmative button (Ok/Yes) was pressed.
  virtual void show_message(const MessageDialogOptions& options,
                            std::function<void(bool)> on_done) = 0;
  // The chosen paths, or none when cancelled.
  virtual void show_open(const OpenDialogOptions& options,
                         std::function<void(std::optional<std::vector<std::string>>)> on_done) = 0;
  virtual void show_save(const SaveDialogOptions& options,
                         std::function<void(std::optional<std::string>)> on_done) = 0;
};

}  // namespace tavio::shell

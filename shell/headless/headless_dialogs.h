/*
 * Stands in for the user at the dialogs, with one standing answer per kind of dialog and a log of
 * the options each was asked with.
 */
#pragma once
// Dialogs of the headless backend: answers are scripted, requests are recorded.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/dialogs.h"

namespace tavio::shell {

class HeadlessDialogs final : public DialogProvider {
 public:
  void set_message_answer(bool ok);
  void set_open_answer(std::optional<std::vector<std::string>> paths);
  void set_save_answer(std::optional<std::string> path);

  // Copies, in the order asked; dialogs shown later do not change them.
  std::vector<MessageDialogOptions> messages() const;
  std::vector<OpenDialogOptions> opens() const;
  std::vector<SaveDialogOptions> saves() const;

  void show_message(const MessageDialogOptions& options,
                    std::function<void(bool)> on_done) override;
  void show_open(const OpenDialogOptions& options,
                 std::function<void(std::optional<std::vector<std::string>>)> on_done) override;
  void show_save(const SaveDialogOptions& options,
                 std::function<void(std::optional<std::string>)> on_done) override;

 private:
  mutable std::mutex mutex_;
  // Until scripted, message dialogs answer true, while open and save dialogs answer nullopt.
  bool message_answer_ = true;
  // An empty vector is passed on as such and stays distinct from nullopt.
  std::optional<std::vector<std::string>> open_answer_;
  std::optional<std::string> save_answer_;
  std::vector<MessageDialogOptions> messages_;
  std::vector<OpenDialogOptions> opens_;
  std::vector<SaveDialogOptions> saves_;
};

}  // namespace tavio::shell

/*
 * Answers each dialog request on the thread that asked: the request is stored, the scripted answer
 * copied, and the callback run before the show call returns. The setters change what later
 * requests get; an answer is not used up, so it serves until replaced. One mutex guards answers
 * and records, so a test can script and read them while the loop runs on another thread.
 */
#include "shell/headless/headless_dialogs.h"

namespace tavio::shell {

void HeadlessDialogs::set_message_answer(bool ok) {
  std::lock_guard lock(mutex_);
  message_answer_ = ok;
}

void HeadlessDialogs::set_open_answer(std::optional<std::vector<std::string>> paths) {
  std::lock_guard lock(mutex_);
  open_answer_ = std::move(paths);
}

void HeadlessDialogs::set_save_answer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  save_answer_ = std::move(path);
}

std::vector<MessageDialogOptions> HeadlessDialogs::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<OpenDialogOptions> HeadlessDialogs::opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

std::vector<SaveDialogOptions> HeadlessDialogs::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

void HeadlessDialogs::show_message(const MessageDialogOptions& options,
                                   std::function<void(bool)> on_done) {
  bool answer;
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(options);
    answer = message_answer_;
  }
  // Called with the mutex released, since a callback that opens another dialog or reads messages()
  // would otherwise lock the same non-recursive mutex twice.
  on_done(answer);
}

void HeadlessDialogs::show_open(
    const OpenDialogOptions& options,
    std::function<void(std::optional<std::vector<std::string>>)> on_done) {
  std::optional<std::vector<std::string>> answer;
  {
    std::lock_guard lock(mutex_);
    opens_.push_back(options);
    answer = open_answer_;
  }
  on_done(std::move(answer));
}

void HeadlessDialogs::show_save(const SaveDialogOptions& options,
                                std::function<void(std::optional<std::string>)> on_done) {
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    saves_.push_back(options);
    answer = save_answer_;
  }
  on_done(std::move(answer));
}

}  // namespace tavio::shell

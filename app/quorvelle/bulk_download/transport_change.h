#pragma once
// A better or lost link, told to the bulk download running on the old one. The change waits
// until a download takes it, so one told between two files reaches the next file, and one told
// while progress reports pile up is not lost to a report the download took first: a download
// selects on `pending()`, which gives the change up only when that branch is the one taken. One
// change waiting stands for every one told after it.

#include <optional>
#include <variant>

#include "runtime/mpsc.h"

namespace tavio::app::quorvelle {

class TransportChange {
 public:
  TransportChange() {
    auto [sender, receiver] = runtime::mpsc::channel<std::monostate>(1);
    sender_.emplace(std::move(sender));
    receiver_.emplace(std::move(receiver));
  }
  TransportChange(const TransportChange&) = delete;
  TransportChange& operator=(const TransportChange&) = delete;

  void tell() { (void)sender_->try_send(std::monostate{}); }

  // For a select branch (runtime::on): ready while a change waits.
  runtime::mpsc::Receiver<std::monostate>& pending() { return *receiver_; }

  // Takes the waiting change, if there is one.
  bool take() { return receiver_->try_recv().has_value(); }

 private:
  std::optional<runtime::mpsc::Sender<std::monostate>> sender_;
  std::optional<runtime::mpsc::Receiver<std::monostate>> receiver_;
};

}  // namespace tavio::app::quorvelle

#pragma once
// A better or lost link, told to the bulk download running on the old one. The change waits
// until a download takes it, so one told between two files reaches the next file, and one told
// while progress reports pile up is not lost to a report the download took first: a download
// selects on `pending()`, which gives the change up only when that branch is the one taken. One
// change waiting stands for every one told after it.

#include <utility>
#include <variant>

#include "runtime/mpsc.h"

namespace tavio::app::quorvelle {

class TransportChange {
 public:
  TransportChange() : TransportChange(runtime::mpsc::channel<std::monostate>(1)) {}
  TransportChange(const TransportChange&) = delete;
  TransportChange& operator=(const TransportChange&) = delete;

  void tell() { (void)sender_.try_send(std::monostate{}); }

  // For a select branch (runtime::on), or try_recv(): holds the waiting change.
  runtime::mpsc::Receiver<std::monostate>& pending() { return receiver_; }

 private:
  explicit TransportChange(std::pair<runtime::mpsc::Sender<std::monostate>,
                                     runtime::mpsc::Receiver<std::monostate>>
                               channel)
      : sender_(std::move(channel.first)), receiver_(std::move(channel.second)) {}

  runtime::mpsc::Sender<std::monostate> sender_;
  runtime::mpsc::Receiver<std::monostate> receiver_;
};

}  // namespace tavio::app::quorvelle

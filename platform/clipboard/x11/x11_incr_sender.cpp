#include "platform/clipboard/x11/x11_incr_sender.h"

#include <X11/Xatom.h>

#include <algorithm>

namespace tavio::platform::clipboard::x11 {
namespace {

// A transfer whose reader stopped taking chunks is given up after this long.
constexpr auto kTransferIdle = std::chrono::seconds(5);
constexpr std::size_t kChunk = 64u << 10;

}  // namespace

void IncrSender::start(Window requestor, Atom property, Atom type, std::string bytes,
                       bool text_fetch) {
  // A requestor that asks again into the same property gave the earlier transfer up: its
  // deletions from now on ask for the new one's chunks.
  std::erase_if(transfers_, [&](const Transfer& t) {
    return t.requestor == requestor && t.property == property;
  });
  // The requestor's deletions of the property pace the transfer; its end drops it.
  XSelectInput(display_, requestor, PropertyChangeMask | StructureNotifyMask);
  const long size = static_cast<long>(bytes.size());
  XChangeProperty(display_, requestor, property, XInternAtom(display_, "INCR", False), 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
  transfers_.push_back(Transfer{requestor, property, type, std::move(bytes), 0, false, text_fetch,
                                std::chrono::steady_clock::now()});
}

bool IncrSender::on_deleted(Window requestor, Atom property) {
  auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
    return t.requestor == requestor && t.property == property;
  });
  if (it == transfers_.end()) return false;
  if (it->finished) {
    const bool text_fetch = it->text_fetch;
    end(it);
    return text_fetch;
  }
  const std::size_t n = std::min(kChunk, it->bytes.size() - it->sent);
  XChangeProperty(display_, requestor, property, it->type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(it->bytes.data() + it->sent),
                  static_cast<int>(n));
  it->sent += n;
  it->finished = n == 0;  // the empty chunk just sent closes the transfer
  it->last_step = std::chrono::steady_clock::now();
  XFlush(display_);
  return false;
}

void IncrSender::on_destroyed(Window requestor) {
  std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor; });
}

void IncrSender::drop_idle() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = transfers_.begin(); it != transfers_.end();) {
    if (now - it->last_step > kTransferIdle) {
      end(it);
      it = transfers_.begin();
    } else {
      ++it;
    }
  }
}

void IncrSender::end(std::vector<Transfer>::iterator it) {
  const Window requestor = it->requestor;
  transfers_.erase(it);
  const bool still_used = std::any_of(transfers_.begin(), transfers_.end(),
                                      [&](const Transfer& t) { return t.requestor == requestor; });
  if (!still_used) XSelectInput(display_, requestor, NoEventMask);
  XFlush(display_);
}

}  // namespace tavio::platform::clipboard::x11

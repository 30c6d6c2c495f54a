#include "plugins/quorvelle/usb/volume_channel.h"

namespace tavio::quorvelle {

UsbVolumeChannel::UsbVolumeChannel()
    : UsbVolumeChannel(runtime::watch::channel<UsbVolumeState>(UsbVolumeState{})) {}

UsbVolumeChannel::UsbVolumeChannel(Cell cell)
    : sender_(std::move(cell.first)), own_receiver_(std::move(cell.second)) {}

UsbVolumeState UsbVolumeChannel::snapshot() const { return sender_.borrow(); }

runtime::watch::Receiver<UsbVolumeState> UsbVolumeChannel::new_receiver() const {
  return own_receiver_;
}

void UsbVolumeChannel::publish(bool mounted, std::optional<std::string> mount_path) {
  sender_.send_replace(UsbVolumeState{mounted, std::move(mount_path)});
}

void UsbVolumeChannel::record_access_denied(UsbAccessDenied record) {
  std::lock_guard lock(denied_mutex_);
  denied_ = std::move(record);
}

std::optional<UsbAccessDenied> UsbVolumeChannel::last_access_denied() const {
  std::lock_guard lock(denied_mutex_);
  return denied_;
}

}  // namespace tavio::quorvelle

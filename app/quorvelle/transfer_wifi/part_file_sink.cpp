#include "app/quorvelle/transfer_wifi/part_file_sink.h"

namespace tavio::app {

using tavio::quorvelle::QuorvelleError;

QuorvelleError PartFileSink::failed(std::error_code error) {
  failure_ = error;
  return QuorvelleError::internal("part file: " + error.message());
}

std::expected<void, QuorvelleError> PartFileSink::start(std::uint64_t) {
  if (part_ && written_ == 0) return {};
  // Rare (a read retried after a reconnect): the old part file is removed and made anew.
  part_.reset();
  written_ = 0;
  unflushed_ = 0;
  auto fresh = quorvelle::PartFile::create(destination_);
  if (!fresh) return std::unexpected(failed(fresh.error()));
  part_.emplace(std::move(*fresh));
  return {};
}

std::expected<void, QuorvelleError> PartFileSink::append(std::span<const std::uint8_t> bytes) {
  if (!part_) return std::unexpected(failed(std::make_error_code(std::errc::bad_file_descriptor)));
  if (auto error = part_->write(bytes)) return std::unexpected(failed(error));
  written_ += bytes.size();
  unflushed_ += bytes.size();
  // Disk writes start while the rest arrives, so the commit's flush waits for little.
  if (unflushed_ >= kWriteBackEvery) {
    part_->start_write_back();
    unflushed_ = 0;
  }
  return {};
}

}  // namespace tavio::app

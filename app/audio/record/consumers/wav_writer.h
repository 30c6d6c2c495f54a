#pragma once
// The WAV writer: the consumer that turns one capture's frames into its working WAV file. It
// waits for the producer's format, creates the file, gathers samples into batches written on the
// blocking pool (with a deadline and retries), keeps the file valid after every batch, fills
// the time of a quiet that no late audio covers with up to one 100 ms chunk (silence_gap.h), and
// on Stop writes what is left, finalises the file and returns the capture's statistics (or the
// failure that ended it).

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/audio/record/capture_config.h"
#include "app/audio/record/consumers/wait_steps.h"
#include "app/audio/record/consumers/wav_file.h"
#include "app/audio/record/consumers/wav_file_io.h"
#include "app/audio/record/control_message.h"
#include "app/audio/record/frame.h"
#include "app/audio/record/record_error.h"
#include "app/audio/record/writer_stats.h"
#include "runtime/async_mutex.h"

namespace tavio::app::audio {

class IntegrityMonitor;

// The open file, or nothing while a write holds it, after a write was lost, or once finalised.
using WriterSlot = std::shared_ptr<runtime::AsyncMutex<std::unique_ptr<WavFile>>>;

using WriterResult = std::expected<WriterStatsSnapshot, RecordError>;

// Writes `batch` (taken whatever the outcome: it is left empty with its capacity) as one batch:
// up to 4 attempts, 100/200/300 ms apart, each bounded by `write_timeout`.
boost::asio::awaitable<std::expected<void, RecordError>> write_wav_batch(
    const WriterSlot& slot, std::vector<float>& batch, WriterStats& stats,
    const CaptureConfig& config);

// Runs on the capture's own run time; file work goes to its blocking pool.
boost::asio::awaitable<WriterResult> run_wav_writer(std::string output_path, CaptureConfig config,
                                                    FrameReceiver frames, ControlReceiver control,
                                                    std::shared_ptr<WriterStats> stats,
                                                    std::shared_ptr<IntegrityMonitor> integrity,
                                                    WavSpecReceiver spec, WavFileSystemPtr files);

// The batch buffer's fixed capacity: twice the batch, at least 4,096, a power of two, never more
// than the largest buffer allowed.
std::uint64_t wav_batch_capacity(const CaptureConfig& config);

}  // namespace tavio::app::audio

/*
 * Plays the four capture starts from their scripts: a start is journaled, then fails with its
 * scripted error or returns a sender or handle with no audio behind it. A first-generation sender
 * journals directly in the call, while a second-generation start spawns a producer that reads the
 * control channel and a writer thread that waits for the producer's end. They share the journal by
 * shared_ptr, so messages can be noted even after the ScriptedCaptures object is gone.
 */
#include "app/audio/recorder/scripted_captures_for_test.h"

#include <chrono>
#include <future>
#include <utility>
#include <variant>

#include "app/audio/record/integrity_monitor.h"
#include "runtime/broadcast.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app::audio {

namespace {

using boost::asio::awaitable;

// Set when the scripted producer is gone, however it ends (frame destroyed included).
struct ProducerEnded {
  // Only one ProducerEnded may own a given promise: a copy would set it a second time, and the
  // exception leaving the destructor would end the program.
  std::shared_ptr<std::promise<void>> ended;
  ~ProducerEnded() { ended->set_value(); }
};

// Answers Play and Pause as scripted and writes every message down, until Stop or until the
// handle is gone.
awaitable<void> scripted_producer(ControlReceiver rx, ScriptedCapture script, std::string name,
                                  std::function<void(std::string)> note,
                                  std::shared_ptr<std::promise<void>> ended) {
  const ProducerEnded mark_end{std::move(ended)};
  std::vector<ControlAck> unanswered;  // held, so the waiting side runs into its deadline
  for (;;) {
    auto received = co_await receive_control_message(rx);
    if (!received) {
      // Only a closed channel ends the producer; after any other receive error it waits for the
      // next message.
      if (received.error().is(runtime::ChannelError::Kind::closed)) co_return;
      continue;
    }
    ControlAck ack;
    ControlAnswer answer;
    if (auto* play = std::get_if<ControlMessage::Play>(&received->value)) {
      note(name + " play");
      ack = play->ack;
      answer = script.play_answer;
    } else if (auto* pause = std::get_if<ControlMessage::Pause>(&received->value)) {
      note(name + " pause");
      ack = pause->ack;
      answer = script.pause_answer;
    } else if (std::holds_alternative<ControlMessage::Stop>(received->value)) {
      // Noted before the return, because returning releases the writer and with it whoever awaits
      // the stop.
      note(name + " stop");
      co_return;
    }
    if (!ack) continue;
    if (!script.answers) {
      unanswered.push_back(std::move(ack));
      continue;
    }
    // The sender is used and cleared under the lock, so another holder of the same ack finds the
    // slot empty and cannot answer twice.
    auto slot = co_await ack->lock();
    if (slot->has_value()) (void)(*slot)->send(answer);
    slot->reset();
  }
}

}  // namespace

void ScriptedCaptures::Journal::add(std::string what) {
  std::lock_guard lock(mutex);
  // The time is read with the lock held, so the order of the entries agrees with their times.
  entries.push_back({std::move(what), runtime::now()});
}

void ScriptedCaptures::Journal::add_start(const std::string& name,
                                          const std::optional<std::string>& device) {
  std::lock_guard lock(mutex);
  entries.push_back({name + " start", runtime::now()});
  devices.emplace_back(name, device);
}

std::vector<std::string> ScriptedCaptures::calls() const {
  std::lock_guard lock(journal_->mutex);
  std::vector<std::string> out;
  for (const auto& entry : journal_->entries) out.push_back(entry.what);
  return out;
}

std::vector<ScriptedCaptures::Entry> ScriptedCaptures::entries() const {
  std::lock_guard lock(journal_->mutex);
  return journal_->entries;
}

// The outer optional is empty when that start was never made, the inner one when it was made
// without a device. Of repeated starts, the first counts.
std::optional<std::optional<std::string>> ScriptedCaptures::device_given(
    const std::string& start) const {
  std::lock_guard lock(journal_->mutex);
  for (const auto& [name, device] : journal_->devices) {
    if (name == start) return device;
  }
  return std::nullopt;
}

// `name` is taken by value because the body runs only once awaited, when a caller's temporary
// would be gone. `script` refers to a member, so this object must outlive the start.
RecorderCaptures::Started<FirstGenerationStarted> ScriptedCaptures::start_v1(
    std::string name, const ScriptedCapture& script, std::optional<std::string> device) {
  journal_->add_start(name, device);
  if (script.start_error) co_return std::unexpected(*script.start_error);
  auto journal = journal_;
  // Copied out, so changing the script later does not alter a capture that has already started.
  const bool accepts = script.accepts_messages;
  const bool finishes = script.finishes_on_stop;
  auto finished = std::make_shared<CaptureFinished>();
  auto send = [journal, name, accepts, finishes, finished](FirstGenerationControl message) {
    const char* what = message == FirstGenerationControl::pause    ? " pause"
                       : message == FirstGenerationControl::resume ? " resume"
                                                                   : " stop";
    journal->add(name + what + (accepts ? "" : " (undelivered)"));
    // Marked before send returns, so a stop finds the file finished at once. With finishes_on_stop
    // false, the recorder's stop runs into its five-second limit instead.
    if (accepts && finishes && message == FirstGenerationControl::stop) finished->mark();
    return accepts;
  };
  co_return FirstGenerationStarted{FirstGenerationSender(std::move(send), finished),
                                   script.device_name};
}

RecorderCaptures::Started<RecordingHandle> ScriptedCaptures::start_v2(
    std::string name, const ScriptedCapture& script, std::optional<std::string> device) {
  journal_->add_start(name, device);
  if (script.start_error) co_return std::unexpected(*script.start_error);
  auto [tx, rx] = runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
  auto journal = journal_;
  std::function<void(std::string)> note = [journal](std::string what) {
    journal->add(std::move(what));
  };
  auto ended = std::make_shared<std::promise<void>>();
  // The future has to be taken before `ended` is moved into the producer below.
  auto producer_gone = ended->get_future().share();
  // Needs a current runtime, so the start has to be awaited on one.
  runtime::Runtime::current()->spawn_detached(
      scripted_producer(std::move(rx), script, name, note, std::move(ended)), name + " producer");
  const auto stop_error = script.stop_error;
  // As a real writer runs until its producer stops feeding it, a stop joins only once the
  // producer has written its Stop down: the journal then shows stops in the order they were sent.
  auto writer = WriterThread::spawn([stop_error, producer_gone]() -> WriterThread::Result {
    // The limit keeps a producer that never ends from blocking the join for good; the scripted
    // outcome is returned either way.
    producer_gone.wait_for(std::chrono::seconds(5));
    if (stop_error) return std::unexpected(*stop_error);
    return WriterStatsSnapshot{};
  });
  co_return RecordingHandle(script.device_name, std::move(tx),
                            std::make_shared<IntegrityMonitor>(IntegrityConfig{}),
                            std::move(*writer), script.spec);
}

// None of the four starts uses its events or path: a scripted failure emits nothing and no file is
// created.
RecorderCaptures::Started<FirstGenerationStarted> ScriptedCaptures::start_microphone_v1(
    CaptureEventsPtr, std::optional<std::string> device, std::string) {
  return start_v1("mic v1", mic_v1, std::move(device));
}

RecorderCaptures::Started<FirstGenerationStarted> ScriptedCaptures::start_speakers_v1(
    CaptureEventsPtr, std::optional<std::string> device, std::string) {
  return start_v1("speaker v1", speaker_v1, std::move(device));
}

RecorderCaptures::Started<RecordingHandle> ScriptedCaptures::start_microphone_v2(
    CaptureEventsPtr, std::string, std::optional<std::string> device) {
  return start_v2("mic v2", mic_v2, std::move(device));
}

RecorderCaptures::Started<RecordingHandle> ScriptedCaptures::start_speakers_v2(
    CaptureEventsPtr, std::string, std::optional<std::string> device) {
  return start_v2("speaker v2", speaker_v2, std::move(device));
}

}  // namespace tavio::app::audio

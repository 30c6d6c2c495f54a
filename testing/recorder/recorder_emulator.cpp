/*
 * Plays the recorder's side of a simulated Bluetooth LE link. A write enters at on_write, is
 * logged, matched against the scripted rules and answered by a rule or by device_; the answers
 * pass through a channel to a pump task, which paces them and hands them to the link port. Live
 * audio frames and the replies to a delayed stop bypass the channels and go straight to the port.
 * mu_ guards the changing state and is released before a port is told to notify or end, and where
 * live_mu_ is also needed it is taken first. Detached tasks hold only a weak reference while they
 * wait, so they do not keep the emulator alive.
 */
#include "testing/recorder/recorder_emulator.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include "base/log.h"
#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/recorder/recordings_folder.h"
#include "testing/recorder/wifi_data_server.h"

namespace tavio::testing::recorder {
namespace {

namespace protocol = quorvelle::protocol;
using ble::sim::LinkEnd;

const ble::Uuid kService = *ble::Uuid::parse(protocol::kServiceUuid);
const ble::Uuid kWrite = *ble::Uuid::parse(protocol::kWriteUuid);
const ble::Uuid kCommandNotify = *ble::Uuid::parse(protocol::kCommandNotifyUuid);
const ble::Uuid kAudioNotify = *ble::Uuid::parse(protocol::kAudioNotifyUuid);

// An unknown name gives no end at all: the rule built from it leaves the link up, and its
// end_after has no effect, since on_write reads that only together with end_link.
std::optional<LinkEnd> link_end_named(const std::string& name) {
  if (name == "disconnected") return LinkEnd::disconnected;
  if (name == "silent") return LinkEnd::silent;
  if (name == "unreachable") return LinkEnd::unreachable;
  return std::nullopt;
}

// A fail_message without a fail_code is ignored. The times count is copied as it stands: 0 makes a
// rule that matches nothing, a negative count one that is never used up.
CommandRule rule_described(const DescribedCommandRule& described) {
  CommandRule rule = CommandRule::when(described.prefix);
  rule.replies = described.replies;
  rule.delay = std::chrono::milliseconds(described.delay_ms);
  if (described.fail_code)
    rule.fail = ble::PlatformError{*described.fail_code, described.fail_message};
  if (described.status) rule.status = static_cast<ble::GattStatus>(*described.status);
  rule.hang = described.hang;
  rule.end_link = link_end_named(described.end_link);
  if (described.end_after_ms) rule.end_after = std::chrono::milliseconds(*described.end_after_ms);
  rule.times = described.times;
  return rule;
}

}  // namespace

// One item on its way to the link. The port is the one open when the item was queued, so a reply
// meant for a closed link does not turn up on the next one. When `end` is set, deliver ends the
// link and ignores `out`.
struct RecorderEmulator::Delivery {
  std::weak_ptr<ble::sim::LinkPort> port;
  runtime::Duration delay{};
  Outgoing out;
  std::optional<LinkEnd> end;
  // The transfer it belongs to (0: not on the transfer lane).
  std::uint64_t transfer_generation = 0;
};

std::shared_ptr<RecorderEmulator> RecorderEmulator::create(runtime::Runtime& runtime,
                                                           RecorderDescription description) {
  // These values are read out first because the description is moved into the constructor below.
  const bool transfers_beside_replies = description.transfers_beside_replies;
  std::vector<CommandRule> rules;
  for (const auto& described : description.commands) rules.push_back(rule_described(described));
  const std::size_t short_by = description.short_delivery;
  const bool refuse = description.refuse_binding;
  // The constructor is private, which rules out make_shared. The shared pointer must exist before
  // the pumps start, as they are given weak references to it.
  std::shared_ptr<RecorderEmulator> emulator(new RecorderEmulator(runtime, std::move(description)));
  for (auto& rule : rules) emulator->on_command(std::move(rule));
  if (short_by > 0) emulator->short_delivery(short_by);
  if (refuse) emulator->refuse_binding(true);
  auto [sender, receiver] = runtime::mpsc::unbounded_channel<Delivery>();
  emulator->deliveries_.emplace(std::move(sender));
  runtime.spawn_detached(pump(emulator, std::move(receiver)), "recorder-emulator");
  // The second lane has its own pump and so its own pacing: a command reply does not wait behind a
  // long run of file frames.
  if (transfers_beside_replies) {
    auto [transfer_sender, transfer_receiver] = runtime::mpsc::unbounded_channel<Delivery>();
    emulator->transfer_deliveries_.emplace(std::move(transfer_sender));
    runtime.spawn_detached(pump(emulator, std::move(transfer_receiver)), "recorder-transfer");
  }
  return emulator;
}

// Members initialize in the order the class declares them, so device_ is built from the
// description before live_audio is moved out of it. A frame size of 0 becomes 180, which keeps the
// divisions by live_frame_bytes_ defined, and an interval of 0 becomes 1 ms, so that live_feed
// always sleeps between frames.
RecorderEmulator::RecorderEmulator(runtime::Runtime& runtime, RecorderDescription description)
    : runtime_(runtime),
      id_(description.id),
      name_(description.name.empty() ? std::nullopt : std::optional(description.name)),
      audio_characteristic_(description.audio_characteristic),
      frame_interval_(std::chrono::microseconds(description.frame_interval_us)),
      wifi_port_(description.wifi_port),
      device_(description),
      live_audio_(std::move(description.live_audio)),
      live_frame_bytes_(description.frame_bytes == 0 ? 180 : description.frame_bytes),
      live_interval_(std::chrono::milliseconds(
          std::max<std::uint32_t>(description.live_frame_interval_ms, 1))),
      stop_delay_(std::chrono::milliseconds(description.stop_delay_ms)),
      self_record_after_ms_(description.self_record_after_ms),
      self_record_ms_(description.self_record_ms) {}

RecorderEmulator::~RecorderEmulator() = default;

void RecorderEmulator::on_command(CommandRule rule) {
  std::lock_guard lock(mu_);
  rules_.push_back(std::move(rule));
}

void RecorderEmulator::refuse_binding(bool refuse) {
  std::lock_guard lock(mu_);
  device_.refuse_binding(refuse);
}

void RecorderEmulator::short_delivery(std::size_t missing_bytes) {
  std::lock_guard lock(mu_);
  device_.short_delivery(missing_bytes);
}

void RecorderEmulator::set_end_marker(EndMarker marker) {
  std::lock_guard lock(mu_);
  device_.set_end_marker(marker);
}

void RecorderEmulator::set_battery(std::uint8_t level) {
  std::lock_guard lock(mu_);
  device_.set_battery(level);
}

void RecorderEmulator::reject_firmware_after(std::uint64_t frames) {
  std::lock_guard lock(mu_);
  device_.reject_firmware_after(frames);
}

void RecorderEmulator::send_text(std::string_view text) { queue(Outgoing::text(text), {}); }

// The empty delay does not mean at once: queue replaces it with the frame interval, so scripted
// audio is paced like the recorder's own.
void RecorderEmulator::send_audio(Bytes bytes) {
  queue({Outgoing::Channel::audio, std::move(bytes)}, {});
}

// Acts at once, ahead of whatever is still queued. The port is copied out and mu_ released first,
// because link_closed takes the same non-recursive mutex and would deadlock if the port called it
// from within end.
void RecorderEmulator::end_link(LinkEnd how) {
  std::shared_ptr<ble::sim::LinkPort> port;
  {
    std::lock_guard lock(mu_);
    port = port_.lock();
  }
  if (port) port->end(how);
}

// Ends whichever link is open when the time is up, even if it was opened after the write that
// scheduled this.
boost::asio::awaitable<void> RecorderEmulator::end_link_later(std::weak_ptr<RecorderEmulator> self,
                                                              LinkEnd how,
                                                              runtime::Duration after) {
  co_await runtime::sleep(after);
  if (auto emulator = self.lock()) emulator->end_link(how);
}

void RecorderEmulator::press_record() { press(true); }

void RecorderEmulator::press_stop() { press(false); }

// The state and file name are copied before the button acts, since the note functions and
// follow_recording work by comparing before with after. follow_recording and queue lock mu_
// themselves, so they must stay outside the block.
void RecorderEmulator::press(bool record) {
  std::vector<Outgoing> out;
  std::uint8_t state_before = 0;
  {
    std::lock_guard lock(mu_);
    state_before = device_.state().state;
    const std::string file_before = device_.state().current_file;
    out = record ? device_.press_record() : device_.press_stop();
    note_live_end(state_before);
    note_recording(file_before);
  }
  follow_recording(state_before);
  for (auto& text : out) queue(std::move(text), {});
}

// A zero length leaves the recording running until something else stops it. With `after` at 2 s
// and `length` at 5 s, record is pressed at 2 s and stop at 7 s.
boost::asio::awaitable<void> RecorderEmulator::record_by_itself(
    std::weak_ptr<RecorderEmulator> self, runtime::Duration after, runtime::Duration length) {
  co_await runtime::sleep(after);
  if (auto emulator = self.lock()) {
    emulator->press(true);
  } else {
    co_return;
  }
  if (length == runtime::Duration{}) co_return;
  co_await runtime::sleep(length);
  if (auto emulator = self.lock()) emulator->press(false);
}

std::vector<WriteRecord> RecorderEmulator::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

// Includes writes that a rule failed, refused or hung, because on_write logs before it looks at
// the rule.
std::vector<std::string> RecorderEmulator::commands() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& write : writes_) {
    if (write.characteristic == kWrite) out.push_back(write.text());
  }
  return out;
}

bool RecorderEmulator::link_open() const {
  std::lock_guard lock(mu_);
  const auto port = port_.lock();
  return port && port->is_open();
}

bool RecorderEmulator::bound() const {
  std::lock_guard lock(mu_);
  return device_.bound();
}

RecorderDescription RecorderEmulator::state() const {
  std::lock_guard lock(mu_);
  return device_.state();
}

// The port comes from the running server and not from wifi_port_, which may be 0. Creating the
// server under mu_ keeps two first callers from starting two.
std::string RecorderEmulator::wifi_endpoint() {
  std::lock_guard lock(mu_);
  if (!wifi_) wifi_ = std::make_unique<WifiDataServer>(wifi_port_);
  return "127.0.0.1:" + std::to_string(wifi_->port());
}

void RecorderEmulator::cut_wifi_transfer(WifiCut cut) {
  std::lock_guard lock(mu_);
  if (!wifi_) wifi_ = std::make_unique<WifiDataServer>(wifi_port_);
  wifi_->cut_next_transfer(cut);
}

std::size_t RecorderEmulator::wifi_clients_accepted() const {
  std::lock_guard lock(mu_);
  return wifi_ ? wifi_->clients_accepted() : 0;
}

WifiSendCost RecorderEmulator::wifi_send_cost() const {
  std::lock_guard lock(mu_);
  return wifi_ ? wifi_->send_cost() : WifiSendCost{};
}

// Works on a copy of the state, so mu_ is not held during the file work.
void RecorderEmulator::lay_out_usb_volume(const std::filesystem::path& root) const {
  const auto described = state();
  lay_out_recordings(root, described.files, described.sessions);
}

ble::sim::Advertisement RecorderEmulator::advertisement() const {
  return {id_, name_, {std::string(protocol::kServiceUuid)}, -50};
}

// The audio characteristic is offered only when the description has it; deliver and live_feed test
// the same flag before they notify on it.
std::vector<ble::sim::ServiceSpec> RecorderEmulator::services() const {
  ble::sim::ServiceSpec service{kService, {}};
  service.characteristics.push_back(
      {kWrite, ble::property::kWrite | ble::property::kWriteWithoutResponse});
  service.characteristics.push_back({kCommandNotify, ble::property::kNotify});
  if (audio_characteristic_)
    service.characteristics.push_back({kAudioNotify, ble::property::kNotify});
  return {service};
}

void RecorderEmulator::link_opened(std::shared_ptr<ble::sim::LinkPort> port) {
  std::lock_guard lock(mu_);
  port_ = port;
}

void RecorderEmulator::link_closed() {
  std::lock_guard lock(mu_);
  port_.reset();
}

// Call with mu_ held. The search runs from the newest rule back and skips used-up ones, so an
// older rule takes over again: with an unlimited rule for "APP&" and a later one for "APP&U&"
// limited to 1, the first "APP&U&" write gets the later rule and the second gets the older. The
// caller receives a copy, so it can use the rule after releasing the lock.
std::optional<CommandRule> RecorderEmulator::rule_for(std::string_view text) {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->times == 0 || !text.starts_with(it->prefix)) continue;
    if (it->times > 0) --it->times;
    return *it;
  }
  return std::nullopt;
}

boost::asio::awaitable<ble::PlatformResult<ble::GattStatus>> RecorderEmulator::on_write(
    ble::Uuid characteristic, Bytes value, ble::WriteOption option) {
  const std::string text(value.begin(), value.end());
  std::optional<CommandRule> rule;
  {
    std::lock_guard lock(mu_);
    // Logged before any outcome is decided, so the log also holds the writes that fail below.
    writes_.push_back({characteristic, value, option});
    if (characteristic == kWrite) rule = rule_for(text);
  }
  if (characteristic != kWrite) co_return ble::GattStatus::protocol_error;
  // Failure, status and hang are tried in that order, and each returns before device_ sees the
  // write: the recorder's state stays as it was, and the rule's replies and link end do not
  // happen.
  if (rule && rule->fail) co_return std::unexpected(*rule->fail);
  if (rule && rule->status) co_return *rule->status;
  if (rule && rule->hang) {
    co_await runtime::sleep(std::chrono::hours(24 * 365));
    co_return std::unexpected(ble::PlatformError{ble::codes::kOperationCancelled, "hung write"});
  }

  std::vector<Outgoing> replies;
  std::uint8_t state_before = 0;
  bool schedule_self_record = false;
  bool transfer = false;
  {
    std::lock_guard lock(mu_);
    // A delayed stop completes its write now but reaches device_ only in stop_later, so until then
    // the recorder goes on recording and live frames keep coming. A matching rule or an idle
    // recorder takes the ordinary path.
    if (!rule && stop_delay_ > runtime::Duration{} && text == protocol::kStopCommand &&
        device_.state().state != 0) {
      runtime_.spawn_detached(stop_later(weak_from_this(), value, stop_delay_),
                              "recorder-stop-later");
      co_return ble::GattStatus::success;
    }
    state_before = device_.state().state;
    // Scripted replies, even an empty list, stand in for device_, which then does not process the
    // command. A rule that only sets a delay still lets device_ answer, just later.
    if (rule && rule->replies) {
      for (const auto& reply : *rule->replies) replies.push_back(Outgoing::text(reply));
    } else {
      const std::string file_before = device_.state().current_file;
      replies = device_.on_write(value);
      note_live_end(state_before);
      note_recording(file_before);
      // Raising the generation makes the pump drop transfer items queued earlier. The replies to
      // this command are queued with `transfer` false, so they are not dropped with them.
      if (text == protocol::wifi_transfer_command()) {
        ++transfer_generation_;
      } else {
        transfer = text.starts_with("APP&U&") || text.starts_with("APP&U_CHUNK&");
      }
    }
    // Checked after the command was handled, so the write that binds the app can itself start the
    // countdown. The flag limits this to once per emulator, across later links too.
    if (self_record_after_ms_ && !self_record_scheduled_ && device_.bound()) {
      self_record_scheduled_ = true;
      schedule_self_record = true;
    }
  }
  follow_recording(state_before);
  if (schedule_self_record) {
    runtime_.spawn_detached(
        record_by_itself(weak_from_this(), std::chrono::milliseconds(*self_record_after_ms_),
                         std::chrono::milliseconds(self_record_ms_)),
        "recorder-self-record");
  }
  // Only the first reply carries the rule's delay; the rest follow it in the channel. With 500 ms
  // and three text replies, the first leaves after 500 ms and the other two right behind it.
  runtime::Duration delay = rule ? rule->delay : runtime::Duration{};
  for (auto& reply : replies) {
    queue(std::move(reply), delay, transfer);
    delay = {};
  }
  if (rule && rule->end_link && rule->end_after) {
    // Beside whatever is on its way: the link ends mid-stream.
    runtime_.spawn_detached(end_link_later(weak_from_this(), *rule->end_link, *rule->end_after),
                            "recorder-end-link");
  } else if (rule && rule->end_link) {
    // The end travels through the same channel as the replies and so comes after those queued
    // there. If there were no replies, `delay` still holds the rule's value and the end itself
    // waits that long.
    std::lock_guard lock(mu_);
    if (deliveries_) (void)deliveries_->try_send(Delivery{port_, delay, {}, rule->end_link});
  }
  co_return ble::GattStatus::success;
}

// An explicit delay on an audio frame takes the place of the frame interval and is not added to
// it. Wi-Fi data stays on the reply lane even during a transfer.
void RecorderEmulator::queue(Outgoing out, runtime::Duration delay, bool transfer) {
  std::lock_guard lock(mu_);
  if (!deliveries_) return;
  if (out.channel == Outgoing::Channel::audio && delay == runtime::Duration{})
    delay = frame_interval_;
  std::optional<LinkEnd> end;
  if (out.channel == Outgoing::Channel::end_link) end = LinkEnd::disconnected;
  if (transfer && transfer_deliveries_ && out.channel != Outgoing::Channel::wifi_data) {
    (void)transfer_deliveries_->try_send(
        Delivery{port_, delay, std::move(out), end, transfer_generation_});
    return;
  }
  (void)deliveries_->try_send(Delivery{port_, delay, std::move(out), end});
}

// Generation 0 marks items outside the transfer lane and is never superseded; the counter starts
// at 1 to keep the two apart.
bool RecorderEmulator::superseded(const Delivery& delivery) const {
  std::lock_guard lock(mu_);
  return delivery.transfer_generation != 0 && delivery.transfer_generation != transfer_generation_;
}

boost::asio::awaitable<void> RecorderEmulator::pump(std::weak_ptr<RecorderEmulator> self,
                                                    runtime::mpsc::Receiver<Delivery> deliveries) {
  // Frames that follow each other keep to the link's pace as a schedule, the way a recorder's
  // radio sends them whatever the host is doing: a frame the pump sent late is made up for by
  // the next ones (up to kCatchUp behind), not added to every later frame.
  constexpr runtime::Duration kCatchUp = std::chrono::milliseconds(250);
  runtime::TimePoint due = runtime::now();
  bool streaming = false;
  while (true) {
    auto next = co_await deliveries.recv();
    if (!next) co_return;
    // Tested before the sleep, so a dropped backlog costs no waiting, and again after it, because
    // the switch to Wi-Fi can come meanwhile.
    if (auto emulator = self.lock(); emulator && emulator->superseded(*next)) continue;
    const bool frame = next->out.channel == Outgoing::Channel::audio && !next->end;
    if (next->delay > runtime::Duration{}) {
      const auto now = runtime::now();
      // With a 10 ms interval, a frame due at 100 but sent at 130 puts the next at 110, which has
      // passed, so it goes at once; the schedule is caught up after a few frames. After a reply or
      // a link end, the schedule starts afresh from now.
      due = (streaming && frame ? std::max(due, now - kCatchUp) : now) + next->delay;
      if (due > now) co_await runtime::sleep_until(due);
    }
    streaming = frame;
    auto emulator = self.lock();
    if (!emulator) co_return;
    if (emulator->superseded(*next)) continue;
    emulator->deliver(std::move(*next));
  }
}

// Going from state 0 to 1 is a start and from another state to 1 a resume; only a start resets the
// frame count. If the state was already 1, the running feed carries on. The new generation makes a
// feed still asleep from before a pause quit instead of sending alongside the new one.
void RecorderEmulator::follow_recording(std::uint8_t state_before) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    const bool recording = device_.state().state == 1;
    if (live_audio_.empty() || !recording || state_before == 1) return;
    generation = ++live_generation_;
    if (state_before == 0) {
      // live_at_ is not rewound between recordings, so a new one goes on where the last left off:
      // with 180-byte frames and live_at_ at 1800 it begins at frame 10. At the end of the audio
      // it begins at 0, matching the wrap in live_feed.
      live_first_frame_ = live_at_ >= live_audio_.size() ? 0 : live_at_ / live_frame_bytes_;
      live_frames_sent_ = 0;
    }
  }
  runtime_.spawn_detached(live_feed(weak_from_this(), generation), "recorder-live-audio");
}

boost::asio::awaitable<void> RecorderEmulator::live_feed(std::weak_ptr<RecorderEmulator> self,
                                                         std::uint64_t generation) {
  while (true) {
    runtime::Duration interval{};
    if (auto emulator = self.lock()) {
      interval = emulator->live_interval_;
    } else {
      co_return;
    }
    co_await runtime::sleep(interval);
    // Declared before in_order so that the mutex is unlocked before this reference, possibly the
    // last, is dropped.
    auto emulator = self.lock();
    if (!emulator) co_return;
    std::shared_ptr<ble::sim::LinkPort> port;
    Bytes frame;
    std::lock_guard in_order(emulator->live_mu_);
    {
      std::lock_guard lock(emulator->mu_);
      // A pause, a stop or a newer feed ends this one.
      if (generation != emulator->live_generation_ || emulator->device_.state().state != 1) {
        co_return;
      }
      port = emulator->port_.lock();
      const auto& audio = emulator->live_audio_;
      // The audio loops, and its last frame may be short: 400 bytes in 180-byte frames give frames
      // 0 and 1 in full, frame 2 with 40 bytes, then frame 0 again.
      if (emulator->live_at_ >= audio.size()) emulator->live_at_ = 0;
      const std::uint64_t number = emulator->live_at_ / emulator->live_frame_bytes_;
      const auto n = std::min(emulator->live_frame_bytes_, audio.size() - emulator->live_at_);
      const auto from = audio.begin() + static_cast<std::ptrdiff_t>(emulator->live_at_);
      frame.assign(from, from + static_cast<std::ptrdiff_t>(n));
      // The position advances with or without a link, so frames that fall in a gap are lost to the
      // app and counted in frames_off_link.
      emulator->live_at_ += n;
      ++emulator->live_frames_sent_;
      auto& log = emulator->live_log_;
      if (!log.empty() && !log.back().ended) {
        if (port && emulator->audio_characteristic_) {
          log.back().frames_on_link.push_back(number);
        } else {
          ++log.back().frames_off_link;
        }
      }
    }
    if (port && emulator->audio_characteristic_) port->notify(kAudioNotify, std::move(frame));
  }
}

boost::asio::awaitable<void> RecorderEmulator::stop_later(std::weak_ptr<RecorderEmulator> self,
                                                          Bytes stop, runtime::Duration after) {
  co_await runtime::sleep(after);
  auto emulator = self.lock();
  if (!emulator) co_return;
  // Waits for a live frame in progress to be notified. Any feed that gets the lock afterwards
  // finds the state changed by the stop and ends.
  std::lock_guard in_order(emulator->live_mu_);
  std::vector<Outgoing> replies;
  std::shared_ptr<ble::sim::LinkPort> port;
  {
    std::lock_guard lock(emulator->mu_);
    // Read after the wait, since the button may have ended or changed the recording in the
    // meantime.
    const std::uint8_t state_before = emulator->device_.state().state;
    const std::string file_before = emulator->device_.state().current_file;
    replies = emulator->device_.on_write(stop);
    emulator->note_live_end(state_before);
    emulator->note_recording(file_before);
    port = emulator->port_.lock();
  }
  // Straight to the link, as the live frames go: nothing taken before can come after it.
  for (auto& reply : replies) {
    if (port && reply.channel == Outgoing::Channel::command)
      port->notify(kCommandNotify, std::move(reply.bytes));
  }
}

// A pause keeps the file name and logs nothing. A change from one name to another while recording
// closes the old entry and then opens the new one; the closing must come first, as it acts on the
// last entry.
void RecorderEmulator::note_recording(const std::string& file_before) {
  const auto& now = device_.state();
  const bool renamed = now.current_file != file_before;
  if (!live_log_.empty() && (now.state == 0 || renamed)) live_log_.back().ended = true;
  if (now.state != 0 && renamed && !now.current_file.empty()) {
    LiveRecording begun;
    begun.name = now.current_file;
    live_log_.push_back(std::move(begun));
  }
}

std::vector<LiveRecording> RecorderEmulator::live_recordings() const {
  std::lock_guard lock(mu_);
  return live_log_;
}

// Call it after device_ has changed but before follow_recording, which may reset the counters
// logged here.
void RecorderEmulator::note_live_end(std::uint8_t state_before) {
  if (state_before == 0 || device_.state().state != 0 || live_audio_.empty()) return;
  TAVIO_INFO("ble::sim", "[BLE] sim recorder: live audio stopped after {} frame(s) from frame {}",
             live_frames_sent_, live_first_frame_);
}

// A notification whose link is gone is dropped. Wi-Fi data needs no link, only a started data
// socket, and is dropped without one.
void RecorderEmulator::deliver(Delivery delivery) {
  auto port = delivery.port.lock();
  if (delivery.end) {
    if (port) port->end(*delivery.end);
    return;
  }
  switch (delivery.out.channel) {
    case Outgoing::Channel::command:
      if (port) port->notify(kCommandNotify, std::move(delivery.out.bytes));
      break;
    case Outgoing::Channel::audio:
      if (port && audio_characteristic_) port->notify(kAudioNotify, std::move(delivery.out.bytes));
      break;
    case Outgoing::Channel::wifi_data: {
      std::lock_guard lock(mu_);
      if (wifi_) wifi_->send(std::move(delivery.out.bytes));
      break;
    }
    // Nothing is left to do here: queue sets `end` for this channel, and that was handled above.
    case Outgoing::Channel::end_link:
      break;
  }
}

}  // namespace tavio::testing::recorder

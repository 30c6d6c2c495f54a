#include "plugins/quorvelle/actor/connection_tasks.h"

#include <chrono>
#include <deque>

#include "base/log.h"
#include "plugins/quorvelle/actor/notification_text.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "plugins/quorvelle/transport/ble/link_types.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {

constexpr const char* kConnectionTasksTarget = "quorvelle::actor";

// How soon a text that found the actor queue full is offered again.
constexpr auto kTextRetryPause = std::chrono::milliseconds(10);

bool closed(const runtime::ChannelError& error) {
  return error.is(runtime::ChannelError::Kind::closed);
}

// Before the link's end is reported, every text that came before it.
boost::asio::awaitable<void> send_waiting_texts(ActorQueueSender& sender,
                                                std::deque<DeviceManagerCommand>& texts) {
  while (!texts.empty()) {
    auto sent = co_await sender.send(std::move(texts.front()));
    texts.pop_front();
    if (!sent) co_return;
  }
}

// The guard follows this link's account for as long as its task lives (an aborted task
// included).
class LinkReports {
 public:
  LinkReports(std::shared_ptr<RecorderGuard> guard, std::shared_ptr<RecorderAccount> account)
      : guard_(std::move(guard)),
        account_(account),
        link_(guard_ ? guard_->link_began(account) : 0) {}
  LinkReports(const LinkReports&) = delete;
  LinkReports& operator=(const LinkReports&) = delete;
  ~LinkReports() {
    // Whoever still waits for this link's word hears that none will come.
    account_->link_ended();
    if (guard_) guard_->link_ended(link_);
  }
  void changed() const {
    if (guard_) guard_->account_changed();
  }

 private:
  std::shared_ptr<RecorderGuard> guard_;
  std::shared_ptr<RecorderAccount> account_;
  std::uint64_t link_;
};

}  // namespace

boost::asio::awaitable<void> notify_task(ble::NotificationStream notifications,
                                         ActorQueueSender sender,
                                         std::optional<ble::Uuid> cmd_notify_uuid,
                                         std::optional<ble::Uuid> audio_notify_uuid,
                                         std::shared_ptr<LiveAudioRelay> audio,
                                         BatteryReplyStamp battery_replies,
                                         std::shared_ptr<RecorderGuard> guard) {
  TAVIO_DEBUG(kConnectionTasksTarget, "notify_task: started");
  const auto account = audio ? audio->account() : std::make_shared<RecorderAccount>();
  const LinkReports reports(std::move(guard), account);
  // Recorder texts the full queue has no place for yet, oldest first. The task keeps reading
  // meanwhile, so a long handler neither loses a text nor lets the link's stream fall behind.
  std::deque<DeviceManagerCommand> waiting_texts;
  bool queue_closed = false;
  const auto hand_on_texts = [&] {
    while (!waiting_texts.empty()) {
      auto offered = sender.try_send(std::move(waiting_texts.front()));
      if (offered) {
        waiting_texts.pop_front();
        continue;
      }
      if (closed(offered.error().error)) {
        queue_closed = true;
        return;
      }
      waiting_texts.front() = std::move(offered.error().value);
      return;
    }
  };
  for (;;) {
    hand_on_texts();
    if (queue_closed) {
      TAVIO_WARN(kConnectionTasksTarget, "notify_task: cmd channel closed, exiting");
      break;
    }
    std::optional<ble::GattNotification> next;
    if (waiting_texts.empty()) {
      next = co_await notifications.next();
    } else {
      auto arrived = co_await runtime::timeout(kTextRetryPause, notifications.next());
      if (!arrived) continue;
      next = std::move(*arrived);
    }
    if (!next) break;
    if (ble::is_end_of_link(*next)) {
      TAVIO_INFO(ble::kVerifyTarget, "notify_task: transport-ended notification received");
      co_await send_waiting_texts(sender, waiting_texts);
      DeviceManagerCommand ended = command::TransportEnded{};
      (void)co_await sender.send(std::move(ended));
      co_return;
    }
    if (cmd_notify_uuid && next->uuid == *cmd_notify_uuid) {
      std::string text = decode_notification_text(next->value);
      if (text.empty()) continue;
      // Read here, once, in the link's order: every packet before a stop report is in the
      // stream, a stop the actor is inside learns its answer, and a download asked for right
      // behind a confirmed stop does not find the recorder still recording.
      (void)account->read(text);
      reports.changed();
      if (text.starts_with(protocol::kBatteryReplyPrefix)) battery_replies.heard();
      waiting_texts.push_back(command::TransportNotification{std::move(text)});
      continue;
    }
    if (audio_notify_uuid && next->uuid == *audio_notify_uuid) {
      // Live audio is a consultation being recorded: it goes its own way, never queued behind
      // a handler or a waiting text. A pause or resume text the actor has not handled yet is
      // covered by the stream processor's pause grace.
      if (audio) audio->push(std::move(next->value));
      continue;
    }
  }
  TAVIO_INFO(kConnectionTasksTarget, "notify_task: stream ended, sending TransportEnded");
  co_await send_waiting_texts(sender, waiting_texts);
  DeviceManagerCommand ended = command::TransportEnded{};
  (void)co_await sender.send(std::move(ended));
}

boost::asio::awaitable<void> adapter_events(std::string device_id,
                                            std::shared_ptr<platform::ble::Adapter> adapter,
                                            ActorQueueSender sender) {
  auto events = co_await adapter->events();
  if (!events) {
    TAVIO_WARN(kConnectionTasksTarget, "[Quorvelle] adapter_events: failed to subscribe: {}",
               events.error().message);
    co_return;
  }
  TAVIO_INFO(kConnectionTasksTarget,
             "[Quorvelle] adapter_events: listening for DeviceDisconnected (device_id={})",
             device_id);
  for (;;) {
    auto event = co_await events->recv();
    if (!event) break;
    if (event->kind != platform::ble::CentralEvent::Kind::device_disconnected) continue;
    if (event->id != device_id) continue;
    TAVIO_WARN(kConnectionTasksTarget,
               "[Quorvelle] adapter_events: DeviceDisconnected received for {}", device_id);
    DeviceManagerCommand ended = command::TransportEnded{};
    (void)co_await sender.send(std::move(ended));
    break;
  }
  TAVIO_DEBUG(kConnectionTasksTarget, "[Quorvelle] adapter_events: task exited");
}

}  // namespace tavio::quorvelle

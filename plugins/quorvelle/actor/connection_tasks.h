#pragma once
// The two background tasks of a live link. They hold no device-manager state: each reaches the
// actor only through a clone of its queue's sender.
//
// notify_task forwards the link's notifications: command texts (cleaned up) to the actor as
// TransportNotification, audio bytes straight into the link's live audio road. Neither holds up
// the task's reading, so a busy actor never slows the link: a text that finds the queue full
// waits, in order, beside the reading until there is room (no text is lost); audio never waits
// behind the actor or a text, and the actor only decides, through the road, whether a stream
// takes it. The end-of-link marker or the stream's end becomes one TransportEnded, sent after
// every waiting text. A battery answer is stamped in `battery_replies` as it arrives, since the
// device monitor must not take an actor busy elsewhere for a silent recorder. Each recorder text
// is read into the link's account (the audio road's) once, as it arrives and before the actor
// sees it, and `guard` is told, for the same reason.
//
// adapter_events watches the adapter for the disconnect of this one device (its id compared
// byte for byte) and then sends one TransportEnded.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "platform/ble/central.h"
#include "plugins/quorvelle/actor/battery_reply_stamp.h"
#include "plugins/quorvelle/actor/device_manager_command.h"
#include "plugins/quorvelle/actor/live_audio_relay.h"
#include "plugins/quorvelle/actor/recorder_guard.h"
#include "plugins/quorvelle/transport/ble/notification_stream.h"

namespace tavio::quorvelle {

// An absent UUID matches no notification.
boost::asio::awaitable<void> notify_task(ble::NotificationStream notifications,
                                         ActorQueueSender sender,
                                         std::optional<ble::Uuid> cmd_notify_uuid,
                                         std::optional<ble::Uuid> audio_notify_uuid,
                                         std::shared_ptr<LiveAudioRelay> audio,
                                         BatteryReplyStamp battery_replies = {},
                                         std::shared_ptr<RecorderGuard> guard = nullptr);

boost::asio::awaitable<void> adapter_events(std::string device_id,
                                            std::shared_ptr<platform::ble::Adapter> adapter,
                                            ActorQueueSender sender);

}  // namespace tavio::quorvelle

/*
 * Makes and recognises the end-of-link marker; an empty value alone does not signal it, as both
 * UUIDs must be nil too.
 */
#include "plugins/quorvelle/transport/ble/link_types.h"

namespace tavio::quorvelle::ble {

GattNotification end_of_link_marker() { return GattNotification{}; }

bool is_end_of_link(const GattNotification& notification) {
  return notification.uuid.is_nil() && notification.service_uuid.is_nil() &&
         notification.value.empty();
}

}  // namespace tavio::quorvelle::ble

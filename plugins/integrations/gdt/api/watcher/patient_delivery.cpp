#include "plugins/integrations/gdt/api/watcher/patient_delivery.h"

#include <nlohmann/json.hpp>

#include "plugins/integrations/gdt/models/patient_data_json.h"

namespace tavio::gdt {

PatientDelivery::PatientDelivery(Emit emit) : emit_(std::move(emit)) {}

boost::asio::awaitable<std::expected<void, std::string>> PatientDelivery::deliver(
    const PatientData& patient) const {
  if (!opened_.is_cancelled()) co_await opened_.cancelled();
  co_return emit_(to_json(patient));
}

}  // namespace tavio::gdt

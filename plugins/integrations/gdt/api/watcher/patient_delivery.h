#pragma once
// Hands patients to the web UI as "gdt-patient-received". The watcher's auto-start and the
// launch handling run before any page listens, so every delivery waits until the main page
// has loaded; a caller deletes a file only after its delivery succeeded.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "plugins/integrations/gdt/models/patient_data.h"
#include "runtime/cancellation_token.h"

namespace tavio::gdt {

inline constexpr std::string_view kPatientReceivedEvent = "gdt-patient-received";

class PatientDelivery {
 public:
  // Sends the event to every window; the failure is the shell's text.
  using Emit = std::function<std::expected<void, std::string>(const nlohmann::ordered_json&)>;

  explicit PatientDelivery(Emit emit);

  // The main page has loaded: held deliveries go out, later ones at once.
  void open() const { opened_.cancel(); }
  bool is_open() const { return opened_.is_cancelled(); }

  boost::asio::awaitable<std::expected<void, std::string>> deliver(const PatientData& patient) const;

 private:
  Emit emit_;
  runtime::CancellationToken opened_;  // cancelled = open
};

}  // namespace tavio::gdt

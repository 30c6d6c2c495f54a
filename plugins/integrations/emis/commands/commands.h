#pragma once
// The nineteen commands of the plugin "emis". The four connection commands are coroutines of
// their own; each data command is a decoder (its arguments, in order, into its request and its
// own log line) run by one frame.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "base/log.h"
#include "plugins/integrations/common/call_args.h"
#include "plugins/integrations/emis/commands/frame.h"

namespace tavio::emis {

using EmisCommand = boost::asio::awaitable<void> (*)(shell::Call, CommandContext);

// connection.cpp
boost::asio::awaitable<void> connect_command(shell::Call call, CommandContext context);
boost::asio::awaitable<void> disconnect_command(shell::Call call, CommandContext context);
boost::asio::awaitable<void> get_session_command(shell::Call call, CommandContext context);
boost::asio::awaitable<void> get_current_patient_id_command(shell::Call call,
                                                            CommandContext context);

struct DecodedRequest {
  log::Level level = log::Level::debug;
  std::string line;  // the command's own line, written before the state is looked at
  RequestBuilder<EmisResponse> build;
};
using Decoded = std::expected<DecodedRequest, integrations::Rejection>;
using RequestDecoder = Decoded (*)(const shell::Call&);

// Decodes, writes the line, runs the frame; a decoding failure logs nothing.
boost::asio::awaitable<void> run_decoded_command(shell::Call call, CommandContext context,
                                                 RequestDecoder decode);

// patient.cpp
Decoded get_current_user_request(const shell::Call& call);
Decoded get_patient_searches_request(const shell::Call& call);
Decoded get_booked_patients_request(const shell::Call& call);
Decoded get_matched_patient_request(const shell::Call& call);
Decoded get_medical_record_request(const shell::Call& call);
// record.cpp
Decoded file_record_request(const shell::Call& call);
Decoded get_attachments_request(const shell::Call& call);
Decoded get_base64_attachment_data_request(const shell::Call& call);
Decoded get_consultation_request(const shell::Call& call);
Decoded update_consultation_visibility_request(const shell::Call& call);
// appointment.cpp
Decoded get_appointment_sessions_request(const shell::Call& call);
Decoded get_slots_for_session_request(const shell::Call& call);
Decoded book_appointment_request(const shell::Call& call);
Decoded cancel_appointment_request(const shell::Call& call);
Decoded get_patient_appointments_request(const shell::Call& call);

}  // namespace tavio::emis

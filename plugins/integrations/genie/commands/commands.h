#pragma once
// The twelve commands of the plugin "genie", each run as its own task. Every one takes its
// arguments from the call and the plugin's GenieState from the application.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "plugins/integrations/genie/commands/context.h"
#include "shell/call.h"

namespace tavio::genie {

using CommandContext = std::shared_ptr<const GenieCommandContext>;
using GenieCommand = boost::asio::awaitable<void> (*)(shell::Call, CommandContext);

// connection.cpp
boost::asio::awaitable<void> connect_command(shell::Call call, CommandContext context);
boost::asio::awaitable<void> close_command(shell::Call call, CommandContext context);
boost::asio::awaitable<void> get_version_command(shell::Call call, CommandContext context);
boost::asio::awaitable<void> get_practitioners_command(shell::Call call, CommandContext context);
// instance_url.cpp
boost::asio::awaitable<void> get_instance_url_command(shell::Call call, CommandContext context);
// patient.cpp
boost::asio::awaitable<void> search_patients_command(shell::Call call, CommandContext context);
boost::asio::awaitable<void> find_patient_appointments_command(shell::Call call,
                                                               CommandContext context);
// address_book.cpp
boost::asio::awaitable<void> search_address_book_command(shell::Call call, CommandContext context);
// appointment.cpp
boost::asio::awaitable<void> find_appointment_slots_command(shell::Call call,
                                                            CommandContext context);
boost::asio::awaitable<void> get_appointment_types_command(shell::Call call,
                                                           CommandContext context);
// document.cpp
boost::asio::awaitable<void> get_templates_command(shell::Call call, CommandContext context);
boost::asio::awaitable<void> upload_document_command(shell::Call call, CommandContext context);

}  // namespace tavio::genie

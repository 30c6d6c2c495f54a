#pragma once
// A chunked session whose upload is done and whose D_SESS the recorder carried out, but whose
// answer never arrived (the program ended while it was on its way): its row waits in
// device_delete_failed with "D_SESS pending", and as the recorder no longer lists the session,
// no delete retry ever reaches it. Once a day folder is listed, such rows of that day and that
// recorder whose session is not in the listing go; nothing else is touched.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "app/quorvelle/bulk_download/chunked_path.h"

namespace tavio::app::quorvelle {

boost::asio::awaitable<void> clear_pending_deletes_of_gone_sessions(
    const ChunkedPathContext& context, const std::string& date,
    const std::vector<std::string>& listed_sessions);

}  // namespace tavio::app::quorvelle

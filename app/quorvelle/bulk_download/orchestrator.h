#pragma once
// The body of one bulk-download run: sets the running flag, arms the guards, runs a pass (the
// chunked road for USB and Bluetooth LE recorders that speak it, else the whole-file road), one
// automatic retry pass when whole files failed, and ends with exactly one completion event, sent
// before the running flag clears, then the guards' release.

#include <boost/asio/awaitable.hpp>

#include "app/quorvelle/bulk_download/run_context.h"

namespace tavio::app::quorvelle {

class BulkDownloadOrchestrator {
 public:
  // Never fails: every outcome is the reason of "bulk_download:complete".
  static boost::asio::awaitable<void> run(BulkRunContext context);
};

}  // namespace tavio::app::quorvelle

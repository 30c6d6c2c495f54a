// Letter templates and the filing of letters and consult notes.

#include "plugins/integrations/genie/api/document.h"

#include "base/log.h"
#include "plugins/integrations/common/call_args.h"
#include "plugins/integrations/genie/commands/commands.h"
#include "plugins/integrations/genie/commands/frame.h"

namespace tavio::genie {
namespace {

using boost::asio::awaitable;
using Json = nlohmann::ordered_json;
using JsonResult = std::expected<Json, GenieError>;

// The list is turned into JSON as the facade returned it, with no sorting and no removal of
// duplicates here: B, A, B stays B, A, B.
awaitable<JsonResult> templates(GenieClient client) {
  DocumentApi api(client);
  auto names = co_await api.get_templates();
  if (!names) co_return std::unexpected(std::move(names).error());
  TAVIO_DEBUG(kIpcTarget, "Returning {} templates", names->size());
  co_return Json(*names);
}

// Takes the document by value, so the coroutine owns it across the wait for Genie. Success carries
// no data and answers JSON null.
awaitable<JsonResult> upload(GenieClient client, GenieDocument document) {
  DocumentApi api(client);
  auto placed = co_await api.upload_document(std::move(document));
  if (!placed) co_return std::unexpected(std::move(placed).error());
  TAVIO_INFO(kIpcTarget, "Document uploaded successfully");
  co_return Json(nullptr);
}

}  // namespace

awaitable<void> get_templates_command(shell::Call call, CommandContext) {
  TAVIO_DEBUG(kIpcTarget, "get_templates called");
  GenieCommandOperation operation = templates;
  co_await run_genie_command(std::move(call), "get_templates", std::move(operation));
}

// Arguments and conversion come before the frame, so a malformed request is refused for what is
// wrong with it even when no client is connected.
awaitable<void> upload_document_command(shell::Call call, CommandContext) {
  integrations::CallArgs args(call);
  auto value = args.value("request");
  if (!value) {
    call.reject(value.error());
    co_return;
  }
  auto request = UploadDocumentRequest::from_json(*value);
  if (!request) {
    // Argument errors go out through `reject`, as plain text that names the argument; Genie errors
    // go out through `reject_ordered` as a JSON object.
    call.reject(args.invalid("request", request.error()));
    co_return;
  }
  TAVIO_DEBUG(kIpcTarget, "upload_document called");
  // Converted before the connection is looked at: a document without a date-time takes the
  // time of this call, also when it is sent again after a session renewal.
  auto document = request->into_document();
  if (!document) {
    TAVIO_ERROR(kIpcTarget, "upload_document conversion failed: {}", document.error().message());
    call.reject_ordered(to_json(document.error()));
    co_return;
  }
  // The lambda is not a coroutine itself: it hands `upload` a copy of the document, so the
  // awaitable does not depend on the closure's lifetime and the captured document stays whole for
  // another run.
  GenieCommandOperation operation = [document = std::move(*document)](GenieClient client) {
    return upload(std::move(client), document);
  };
  co_await run_genie_command(std::move(call), "upload_document", std::move(operation));
}

}  // namespace tavio::genie

/*
 * Answers WebKit's requests for two custom schemes without blocking the main loop. on_request
 * copies what it needs from the request into a Job, serve_on_worker asks the host for the answer
 * on a GTask thread, and finish_on_main hands the result to WebKit. The task owns the Job, and the
 * threads use it one after the other, so it needs no lock. The host is reached only through the
 * shared HostSlot; if the slot does not run the callback, the response stays empty and the request
 * ends with an error.
 */
#include "shell/gtk/app_schemes.h"

#include <libsoup/soup.h>

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "shell/origin.h"

namespace tavio::shell::gtk {
namespace {

constexpr const char* kLog = "shell::gtk::schemes";

enum class SchemeKind { app, asset };

// User data of one registered scheme, deleted by the destroy callback given at registration. It
// tells the shared on_request which kind of request it is serving.
struct SchemeHandler {
  SchemeKind kind;
  std::shared_ptr<HostSlot> host;
};

// One request travelling to a worker thread and back.
struct Job {
  SchemeKind kind;
  std::shared_ptr<HostSlot> host;
  AssetRequest request;
  std::optional<AssetResponse> response;  // none: the loop ended before it was served
};

// Wraps the body without copying it: the vector moves to the heap, the GBytes points into it, and
// the free function deletes it when the last reference goes.
WebKitURISchemeResponse* to_webkit_response(AssetResponse response) {
  auto* body = new AssetBytes(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<AssetBytes*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* out =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The response holds the stream and the stream holds the bytes, so both local references can be
  // dropped here.
  g_object_unref(stream);
  g_bytes_unref(bytes);

  webkit_uri_scheme_response_set_status(out, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(
      out, response.mime_type.empty() ? "application/octet-stream" : response.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // Append rather than replace, so a header name that occurs twice is sent twice.
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
  return out;
}

// HTTP header names ignore case, so a host that answers with "access-control-allow-origin" is
// recognised and gets no second header.
bool has_header(const AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (g_ascii_strcasecmp(key.c_str(), std::string(name).c_str()) == 0) return true;
  }
  return false;
}

void serve_on_worker(GTask* task, gpointer, gpointer task_data, GCancellable*) {
  auto* job = static_cast<Job*>(task_data);
  try {
    job->host->with_host([&](BackendHost& host) {
      job->response = job->kind == SchemeKind::app ? host.serve_app_request(job->request)
                                                   : host.serve_asset_request(job->request);
    });
  } catch (const std::exception& e) {
    // Nothing may escape into GLib's worker thread; the page gets a server error.
    TAVIO_ERROR(kLog, "[schemes] serving a request failed: {}", e.what());
    // Control continues to the header step below, so a page can also read the 500 of a failed
    // asset request.
    job->response = AssetResponse{500, "text/plain", {}, {}};
  }
  // The asset scheme is another origin than the pages; WebKit lets a page's fetch() read an
  // answer only when it names the page's origin. Only the application's pages are named.
  if (job->response && job->kind == SchemeKind::asset &&
      !has_header(*job->response, "Access-Control-Allow-Origin")) {
    job->response->headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  }
  // The boolean carries nothing; the outcome is in job->response. This has to be the last step,
  // since finish_on_main may use the job as soon as the task has returned.
  g_task_return_boolean(task, TRUE);
}

void finish_on_main(GObject*, GAsyncResult* result, gpointer user_data) {
  auto* request = static_cast<WebKitURISchemeRequest*>(user_data);
  auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
  if (!job->response) {
    GError* error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application is closing");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    // Logged before the next statement moves the response out of the job.
    TAVIO_TRACE(kLog, "{} {} -> {}", job->kind == SchemeKind::app ? "app" : "asset",
                job->response->status, job->response->mime_type);
    WebKitURISchemeResponse* response = to_webkit_response(std::move(*job->response));
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }
  // Balances the reference taken in on_request, on the error path as well as the normal one.
  g_object_unref(request);
}

void on_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* handler = static_cast<const SchemeHandler*>(user_data);
  // The job takes its own share of the slot, so the worker does not depend on the handler staying
  // alive.
  auto* job = new Job{handler->kind, handler->host, {}, std::nullopt};
  job->request.url = webkit_uri_scheme_request_get_uri(request);
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) {
    job->request.method = method;
  }
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    // Range is the one header passed on; it lets the host answer with part of a file.
    if (const char* range = soup_message_headers_get_one(headers, "Range")) {
      job->request.range = range;
    }
  }
  // The extra reference keeps the request alive after this callback returns, until finish_on_main
  // has answered it.
  GTask* task = g_task_new(nullptr, nullptr, finish_on_main, g_object_ref(request));
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<Job*>(p); });
  g_task_run_in_thread(task, serve_on_worker);
  // The running task keeps its own reference until finish_on_main has been called, so the Job
  // outlives this one.
  g_object_unref(task);
}

void register_scheme(WebKitWebContext* context, std::string_view scheme, SchemeKind kind,
                     std::shared_ptr<HostSlot> host) {
  // The C functions below need a terminated string, which a string_view does not promise.
  std::string name(scheme);
  webkit_web_context_register_uri_scheme(context, name.c_str(), on_request,
                                         new SchemeHandler{kind, std::move(host)},
                                         [](gpointer p) { delete static_cast<SchemeHandler*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

}  // namespace

void register_app_schemes(WebKitWebContext* context, std::shared_ptr<HostSlot> host) {
  register_scheme(context, kAppScheme, SchemeKind::app, host);
  register_scheme(context, kAssetScheme, SchemeKind::asset, std::move(host));
}

}  // namespace tavio::shell::gtk

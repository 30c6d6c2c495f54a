/*
 * Builds requests and multipart forms by chained calls. The static functions return a new Request
 * by value; the chained ones change the object in place and return a reference to it, so a
 * reference kept from a chain on a temporary dangles. The body slot holds one alternative at a
 * time, so a later body replaces an earlier one. File parts only record a path here.
 */
#include "net/http_request.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace tavio::net {

MultipartForm& MultipartForm::text(std::string name, std::string value) {
  parts_.emplace_back(TextPart{std::move(name), std::move(value)});
  return *this;
}

MultipartForm& MultipartForm::file(std::string name, std::filesystem::path path,
                                   std::optional<std::string> file_name, std::string content_type) {
  // Taken before path is moved into the part below. For /tmp/a/report.pdf with no name given,
  // shown is report.pdf.
  std::string shown = file_name ? std::move(*file_name) : path.filename().string();
  parts_.emplace_back(
      FilePart{std::move(name), std::move(path), std::move(shown), std::move(content_type)});
  return *this;
}

MultipartForm& MultipartForm::bytes(std::string name, std::shared_ptr<const std::string> data,
                                    std::string file_name, std::string content_type) {
  parts_.emplace_back(
      BytesPart{std::move(name), std::move(data), std::move(file_name), std::move(content_type)});
  return *this;
}

namespace {
Request make(std::string method, std::string url) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

// A template because json and ordered_json are distinct types; the latter keeps keys in insertion
// order.
template <typename Json>
void set_json(Request& r, const Json& value) {
  try {
    r.body = RawBody{value.dump(), "application/json"};
  } catch (const nlohmann::json::exception& e) {
    // dump() throws on strings that are not valid UTF-8. Clearing the body keeps an earlier one
    // from staying beside the error.
    r.body = std::monostate{};
    r.body_error = std::string("JSON body cannot be written: ") + e.what();
  }
}
}  // namespace

Request Request::get(std::string url) { return make("GET", std::move(url)); }
Request Request::head(std::string url) { return make("HEAD", std::move(url)); }
Request Request::post(std::string url) { return make("POST", std::move(url)); }
Request Request::put(std::string url) { return make("PUT", std::move(url)); }
Request Request::patch(std::string url) { return make("PATCH", std::move(url)); }
Request Request::del(std::string url) { return make("DELETE", std::move(url)); }

Request& Request::header(std::string name, std::string value) {
  headers.add(std::move(name), std::move(value));
  return *this;
}

Request& Request::bearer(std::string_view token) {
  // Uses set, not add: a second call replaces the token, while header() would leave two
  // Authorization fields.
  headers.set("Authorization", "Bearer " + std::string(token));
  return *this;
}

Request& Request::json(const nlohmann::json& value) {
  set_json(*this, value);
  return *this;
}

Request& Request::json(const nlohmann::ordered_json& value) {
  set_json(*this, value);
  return *this;
}

Request& Request::bytes(std::string data, std::string content_type) {
  // The content type is stored with the body; headers is left untouched.
  body = RawBody{std::move(data), std::move(content_type)};
  return *this;
}

Request& Request::text(std::string data, std::string content_type) {
  body = RawBody{std::move(data), std::move(content_type)};
  return *this;
}

Request& Request::form(MultipartForm f) {
  body = std::move(f);
  return *this;
}

Request& Request::timeout(std::chrono::milliseconds total) {
  total_timeout = total;
  return *this;
}

}  // namespace tavio::net

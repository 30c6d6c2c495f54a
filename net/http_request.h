#pragma once
// One HTTP request: method, URL, headers, an optional body and per-request limits.
//   auto req = Request::post(url).header("Authorization", "Bearer " + token).json(body);
//   req.total_timeout = std::chrono::seconds(30);
// A body is JSON, raw bytes or a multipart form whose file parts are read from disk while
// they are sent.

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "net/http_headers.h"

namespace tavio::net {

class MultipartForm {
 public:
  struct TextPart {
    std::string name;
    std::string value;
  };
  // Streamed from disk while the request is sent; never loaded whole.
  struct FilePart {
    std::string name;
    std::filesystem::path path;
    std::string file_name;
    std::string content_type;
  };
  // Bytes already in memory, shared with the caller rather than copied.
  struct BytesPart {
    std::string name;
    std::shared_ptr<const std::string> data;
    std::string file_name;
    std::string content_type;
  };
  using Part = std::variant<TextPart, FilePart, BytesPart>;

  MultipartForm& text(std::string name, std::string value);
  // `file_name` defaults to the file's own name.
  MultipartForm& file(std::string name, std::filesystem::path path,
                      std::optional<std::string> file_name = std::nullopt,
                      std::string content_type = "application/octet-stream");
  MultipartForm& bytes(std::string name, std::shared_ptr<const std::string> data,
                       std::string file_name,
                       std::string content_type = "application/octet-stream");

  const std::vector<Part>& parts() const { return parts_; }

 private:
  std::vector<Part> parts_;
};

struct RawBody {
  std::string data;
  std::string content_type;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::variant<std::monostate, RawBody, MultipartForm> body;

  // Unset limits fall back to the client's defaults.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // From the start of connecting to the end of the response body.
  std::optional<std::chrono::milliseconds> total_timeout;
  // No byte sent or received for this long ends the request.
  std::optional<std::chrono::milliseconds> read_idle_timeout;
  std::optional<std::size_t> max_response_bytes;

  static Request get(std::string url);
  static Request head(std::string url);
  static Request post(std::string url);
  static Request put(std::string url);
  static Request patch(std::string url);
  static Request del(std::string url);

  Request& header(std::string name, std::string value);
  Request& bearer(std::string_view token);
  // Serialises the value compactly and sets "Content-Type: application/json".
  Request& json(const nlohmann::json& value);
  Request& json(const nlohmann::ordered_json& value);
  Request& bytes(std::string data, std::string content_type = "application/octet-stream");
  Request& text(std::string data, std::string content_type = "text/plain; charset=utf-8");
  Request& form(MultipartForm form);
  Request& timeout(std::chrono::milliseconds total);

  // Set when a body could not be made (for example JSON holding invalid UTF-8); sending the
  // request then fails with this text instead of sending something else.
  std::optional<std::string> body_error;
};

}  // namespace tavio::net

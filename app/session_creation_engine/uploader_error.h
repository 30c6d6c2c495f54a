#pragma once
// The error of a multipart transcription upload (the dictation's transcription client): a
// failed request, an unexpected status, the service reporting missing multipart fields (its
// body is kept but not shown), an unreadable answer, or another failure.

#include <cstdint>
#include <string>
#include <variant>

namespace tavio::app {

class UploaderError {
 public:
  struct RequestFailed {
    std::string text;
  };
  struct UnexpectedStatus {
    std::uint16_t status = 0;
    std::string body;
  };
  struct MissingMultipartFields {
    std::string body;
  };
  struct UnreadableResponse {
    std::string text;
  };
  struct Other {
    std::string text;
  };
  using Variant = std::variant<RequestFailed, UnexpectedStatus, MissingMultipartFields,
                               UnreadableResponse, Other>;

  UploaderError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: a variant is an error

  const Variant& variant() const { return variant_; }
  std::string display() const;

 private:
  Variant variant_;
};

}  // namespace tavio::app

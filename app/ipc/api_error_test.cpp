#include "app/ipc/api_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

namespace tavio::app {
namespace {

TEST(ApiError, DisplayAndDiagnosticForms) {
  struct Case {
    ApiError error;
    std::string display;
    std::string diagnostic;
  };
  for (const auto& c : std::vector<Case>{
           {ApiError(ApiError::Network{"connection refused"}), "Network error: connection refused",
            R"(Network("connection refused"))"},
           {ApiError(ApiError::Unauthorized{}), "Unauthorized (401) \u2014 token may be expired", "Unauthorized"},
           {ApiError(ApiError::ServerError{503, "busy"}), "Server error (503): busy",
            R"js(ServerError { status: 503, body: "busy" })js"},
           {ApiError(ApiError::ServerError{500, ""}), "Server error (500): ",
            R"js(ServerError { status: 500, body: "" })js"},
           {ApiError(ApiError::ParseError{"expected value at line 1"}), "Parse error: expected value at line 1",
            R"(ParseError("expected value at line 1"))"},
           {ApiError(ApiError::Io{IoErrorKind::timed_out, "read"}), "IO error (TimedOut): read",
            R"js(Io { kind: TimedOut, message: "read" })js"},
           {ApiError(ApiError::TranscriptionFailed{"no \"speech\""}), "Transcription failed: no \"speech\"",
            R"js(TranscriptionFailed { message: "no \"speech\"" })js"},
       }) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  }
}

TEST(ApiError, UnauthorizedTextIs43BytesWithAnEmDash) {
  auto text = ApiError(ApiError::Unauthorized{}).display();
  EXPECT_EQ(text.size(), 43u);
  EXPECT_NE(text.find("(401) \xE2\x80\x94 token"), std::string::npos);
  EXPECT_TRUE(ApiError(ApiError::Unauthorized{}).is_unauthorized());
  EXPECT_EQ(ApiError(ApiError::Unauthorized{}).tag(), 1u);
  EXPECT_EQ(ApiError(ApiError::TranscriptionFailed{}).tag(), 5u);
}

TEST(ApiError, ShortFormSharesTheFirstThreeTexts) {
  for (const auto& [short_error, full] : std::vector<std::pair<ApiErrorShort, ApiError>>{
           {ApiErrorShort(ApiErrorShort::Network{"dns"}), ApiError(ApiError::Network{"dns"})},
           {ApiErrorShort(ApiErrorShort::Unauthorized{}), ApiError(ApiError::Unauthorized{})},
           {ApiErrorShort(ApiErrorShort::ServerError{404, "nope"}), ApiError(ApiError::ServerError{404, "nope"})},
       }) {
    EXPECT_EQ(short_error.display(), full.display());
    EXPECT_EQ(short_error.tag(), full.tag());
  }
}

TEST(ApiError, IoKindsFromSystemErrors) {
  struct Case {
    int error;
    std::string_view name;
  };
  for (const auto& c : std::vector<Case>{{ENOENT, "NotFound"},
                                         {EACCES, "PermissionDenied"},
                                         {ETIMEDOUT, "TimedOut"},
                                         {ECONNREFUSED, "ConnectionRefused"},
                                         {EPIPE, "BrokenPipe"},
                                         {EXDEV, "Other"}}) {
    EXPECT_EQ(io_error_kind_name(io_error_kind_from(std::error_code(c.error, std::generic_category()))), c.name);
  }
  EXPECT_EQ(io_error_kind_from(std::make_error_code(std::future_errc::no_state)), IoErrorKind::other);
}

}  // namespace
}  // namespace tavio::app

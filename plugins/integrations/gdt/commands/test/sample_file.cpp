/*
 * Builds a test patient record and writes it to a folder named by the caller, answering with the
 * path and the suffix used. The command does its file work off the thread through write_sample,
 * which checks the folder first and takes the content from sample_gdt_record. One random suffix
 * ties file name, patient number and answer together.
 */
#include "plugins/integrations/gdt/commands/test/sample_file.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "plugins/integrations/common/call_args.h"
#include "plugins/integrations/gdt/io/file_system.h"
#include "plugins/integrations/gdt/io/off_thread.h"
#include "plugins/integrations/gdt/support/random_suffix.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kSampleFileTarget = "gdt::ipc";

struct SampleFile {
  std::string path;
  std::string suffix;
};

// The folder is never created here. One whose metadata cannot be read is reported as not existing,
// and a plain file gets its own message.
std::expected<SampleFile, GdtError> write_sample(FileSystem& fs, const std::string& folder) {
  auto meta = fs.metadata(folder);
  if (!meta) return std::unexpected(GdtError::NotConfigured{"Input folder does not exist: " + folder});
  if (meta->type != FileType::directory)
    return std::unexpected(GdtError::NotConfigured{"Input folder is not a directory: " + folder});
  std::string suffix = random_file_suffix();
  const auto path = std::filesystem::path(folder) / fmt::format("TAVIO_{}.gdt", suffix);
  if (auto written = fs.write_file(path, sample_gdt_record(suffix)); !written)
    return std::unexpected(GdtError::Internal{"Failed to write file: " + written.error().message});
  return SampleFile{path.string(), std::move(suffix)};
}

}  // namespace

std::string sample_gdt_record(std::string_view suffix) {
  const std::string patient_id = fmt::format("TEST_{}", suffix);
  // The table holds views, so patient_id must be a named string that outlives it. The street
  // literal is split after \x9F because the following "e" would otherwise be read as another hex
  // digit.
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"8000", "6302"},       {"9218", "02.10"},    {"8316", "TESTGDT"},
      {"8315", "TAVIO01"},    {"3000", patient_id}, {"3101", "Mustermann"},
      {"3102", "Maria"},      {"3103", "23051985"}, {"3110", "2"},
      {"3100", "Frau"},       {"3107", "Musterstra\xC3\x9F" "e 123"},
      {"3106", "12345 Berlin"}};
  std::string out;
  // The 9 is three length digits, four identifier digits and CR LF. "Maria" has 5 bytes, giving
  // 014. Bytes count, not letters, and content above 990 bytes would no longer fit three digits.
  for (const auto& [id, content] : fields) out += fmt::format("{:03}{}{}\r\n", content.size() + 9, id, content);
  return out;
}

boost::asio::awaitable<void> generate_sample_gdt_file(shell::Call call) {
  integrations::CallArgs args(call);
  auto folder = args.text("inputFolder");
  if (!folder) {
    call.reject(std::move(folder).error());
    co_return;
  }
  TAVIO_INFO(kSampleFileTarget, "generate_sample_gdt_file: folder={}", *folder);
  auto write = [fs = call.app.try_state<FileSystem>(), folder = *folder] {
    return write_sample(*fs, folder);
  };
  auto written = co_await off_thread(std::move(write));
  if (!written) {
    call.reject_ordered(written.error().serialize());
    co_return;
  }
  TAVIO_INFO(kSampleFileTarget, "generate_sample_gdt_file: created, path={}, suffix={}", written->path,
             written->suffix);
  // The ordered type keeps filePath ahead of fileSuffix in the answer.
  nlohmann::ordered_json answer;
  answer["filePath"] = written->path;
  answer["fileSuffix"] = written->suffix;
  call.resolve_ordered(answer);
}

}  // namespace tavio::gdt

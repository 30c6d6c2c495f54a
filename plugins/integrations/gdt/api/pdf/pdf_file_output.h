#pragma once
// Where a finished PDF goes. It is written under a temporary name beside its target and moved
// into place in one step, so a failed save leaves neither a partial file nor a damaged older
// one.

#include <expected>
#include <filesystem>
#include <string_view>

#include "plugins/integrations/gdt/io/file_system.h"

namespace tavio::gdt {

struct PdfOutput {
  std::filesystem::path path;
  // Keep a file already at `path`: the PDF takes the first free name of "stem_2.pdf",
  // "stem_3.pdf", ... instead, so a note that already names its PDF keeps naming it.
  bool keep_existing = false;
};

class PendingPdfFile {
 public:
  // Creates the temporary file (the failure of this step is the failure to create the PDF).
  static std::expected<PendingPdfFile, IoError> create(FileSystem& fs, PdfOutput target);
  PendingPdfFile(PendingPdfFile&& other) noexcept;
  PendingPdfFile& operator=(PendingPdfFile&&) = delete;
  // Removes the temporary file unless it was placed.
  ~PendingPdfFile();

  // In pieces of 8,192 bytes, then closes the file (a failed close is a failed write).
  std::expected<void, IoError> write(std::string_view bytes);
  // Moves the file to its target; the path it ends under.
  std::expected<std::filesystem::path, IoError> place();

 private:
  PendingPdfFile(FileSystem& fs, PdfOutput target, std::filesystem::path temp, int fd);
  void close_fd();

  FileSystem* fs_;
  PdfOutput target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool placed_ = false;
};

}  // namespace tavio::gdt

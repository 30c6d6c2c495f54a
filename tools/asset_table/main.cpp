// tavio_asset_table_gen WEB_FOLDER OUT_FOLDER
// Builds the embedded asset table from the web folder and writes the blob and the two
// generated sources the application context is compiled with.

#include <cstdio>

#include "app/context/asset_table/table_builder.h"
#include "tools/asset_table/generated_sources.h"
#include "tools/asset_table/web_folder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WEB_FOLDER OUT_FOLDER\n", argv[0]);
    return 2;
  }
  auto files = tavio::tools::read_web_folder(argv[1]);
  if (!files) {
    std::fprintf(stderr, "tavio_asset_table_gen: %s\n", files.error().c_str());
    return 1;
  }
  std::size_t count = files->size();
  auto table = tavio::app::context::build_asset_table(std::move(*files));
  if (!table) {
    std::fprintf(stderr, "tavio_asset_table_gen: %s\n", table.error().c_str());
    return 1;
  }
  if (auto written = tavio::tools::write_generated_sources(*table, argv[2]); !written) {
    std::fprintf(stderr, "tavio_asset_table_gen: %s\n", written.error().c_str());
    return 1;
  }
  std::printf("embedded %zu files, %zu bytes\n", count, table->blob.size());
  return 0;
}

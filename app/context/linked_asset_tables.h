#pragma once
// The asset table linked into the program, generated from the web/ folder at build time.

#include "app/context/asset_table/table_view.h"

namespace tavio::app::context {

AssetTableView linked_asset_tables();

}  // namespace tavio::app::context

// AT-SPI roles as the standard control types the element search and its roles speak.

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include "platform/uia/atspi/atspi_accessibility.h"

namespace tavio::platform::uia::atspi {
namespace {

TEST(AtspiRoles, MapToControlTypes) {
  struct Case {
    AtspiRole role;
    std::int32_t control_type;
  };
  const std::vector<Case> cases = {
      {ATSPI_ROLE_PUSH_BUTTON, 50000},   {ATSPI_ROLE_TOGGLE_BUTTON, 50000},
      {ATSPI_ROLE_ENTRY, 50004},         {ATSPI_ROLE_PASSWORD_TEXT, 50004},
      {ATSPI_ROLE_TEXT, 50004},          {ATSPI_ROLE_LABEL, 50020},
      {ATSPI_ROLE_CHECK_BOX, 50002},     {ATSPI_ROLE_RADIO_BUTTON, 50013},
      {ATSPI_ROLE_MENU, 50009},          {ATSPI_ROLE_MENU_ITEM, 50011},
      {ATSPI_ROLE_CHECK_MENU_ITEM, 50011}, {ATSPI_ROLE_FRAME, 50032},
      {ATSPI_ROLE_DIALOG, 50032},        {ATSPI_ROLE_LINK, 50005},
      {ATSPI_ROLE_LIST, 50008},          {ATSPI_ROLE_LIST_BOX, 50008},
      {ATSPI_ROLE_LIST_ITEM, 50007},     {ATSPI_ROLE_IMAGE, 50006},
      {ATSPI_ROLE_PANEL, 50026},         {ATSPI_ROLE_GROUPING, 50026},
      // A tab list is the Tab control; one page tab is a TabItem.
      {ATSPI_ROLE_PAGE_TAB_LIST, 50018}, {ATSPI_ROLE_PAGE_TAB, 50019},
      {ATSPI_ROLE_TOOL_BAR, 50021},      {ATSPI_ROLE_FILLER, 50033},
      {ATSPI_ROLE_SCROLL_PANE, 50033},   {ATSPI_ROLE_TABLE_CELL, 50029},
      {ATSPI_ROLE_DRAWING_AREA, 50025},  {ATSPI_ROLE_UNKNOWN, 50025},
      {ATSPI_ROLE_LAST_DEFINED, 50025},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.role));
    EXPECT_EQ(role_to_control_type(static_cast<int>(c.role)), c.control_type);
  }
}

}  // namespace
}  // namespace tavio::platform::uia::atspi

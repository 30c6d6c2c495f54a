#pragma once
// The widget's "copy the transcript": the desktop clipboard (the simulated one under
// TAVIO_PLATFORM=sim), opened on the first copy.

#include "app/widget/widget_controller.h"

namespace tavio::app::widget {

WidgetController::CopyText desktop_clipboard_copy();

}  // namespace tavio::app::widget

#include "app/ipc/command_context.h"

#include <utility>

#include "runtime/async_mutex.h"

namespace tavio::app {

CommandContext in_line(CommandContext ctx, runtime::LockPlace place) {
  ctx.place = std::make_shared<runtime::LockPlace>(std::move(place));
  return ctx;
}

}  // namespace tavio::app

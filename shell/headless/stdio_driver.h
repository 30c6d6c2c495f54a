#pragma once
// `tavio --headless`: the "main" window's page is standard input and output, one JSON object
// per line.
//
// In (one call per line):
//   {"id": 1, "cmd": "get_cpu_architecture", "args": {}}
//   {"id": 2, "cmd": "plugin:NAME|command", "args": {...}}
//   {"id": 3, "cmd": "...", "bytes": "<base64>"}        (a byte payload instead of args)
// "id" is any JSON number or text, echoed in the answer; "args" may be left out ({}).
// Out (answers come when they are ready, so match them by id; answers and events keep the
// order in which the core produced them):
//   {"id": 1, "ok": <answer>}        {"id": 1, "err": <rejection>}
//   {"id": 1, "bytes": "<base64>"}   (an answer in bytes)
//   {"event": "<name>", "payload": <payload>}   (every event emitted to all windows or to main)
//   {"id": null, "err": "invalid request: ..."} (a line that is not a call; "id" when it still
//                                               names one id, read in full). A line over
//                                               64 MiB is answered once ("line too long") and
//                                               dropped up to its newline.
// An answer keeps the key order it was given in (see JsonText).
// End of input: once the calls already sent are answered, the main window closes, as when a
// user closes it; the program then ends (exit code 0) as it does when its main window closes.
// A close of the main window (plugin:window|close, a termination signal) also answers the
// calls already sent first. Logs go to standard error.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/app_handle.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/line_framer.h"

namespace tavio::shell {

class StdioDriver {
 public:
  // Installs the stdio page for the window "main" of `backend`. The file descriptors stay
  // owned by the caller.
  StdioDriver(HeadlessBackend& backend, int input_fd, int output_fd);
  ~StdioDriver();
  StdioDriver(const StdioDriver&) = delete;
  StdioDriver& operator=(const StdioDriver&) = delete;

  // Starts reading input; call once the app runs (from the setup closure or on Ready).
  void start(const AppHandle& app);

 private:
  class Page;
  // On the loop, whenever the input is readable.
  void read_input(const AppHandle& app);
  void end_of_input(AppHandle app);
  void take(const LineFramer::Line& line);
  void handle_line(const std::string& line);

  HeadlessBackend& backend_;
  int input_fd_;
  LineFramer framer_;
  std::vector<char> chunk_;
  // The loop reads input only while the driver is alive; held while it does.
  struct Alive {
    std::mutex mutex;
    bool alive = true;
  };
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
  std::shared_ptr<Page> page_;
  bool started_ = false;
  // Lets the answers to what was asked come out after the end of input, then closes.
  std::thread ender_;
  // Set once the main window is being closed by this driver (end of input, or after a close
  // from elsewhere waited for the answers).
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
  std::thread closer_;
};

}  // namespace tavio::shell

#pragma once
// What a launch settles before anything heavy starts (GTK, web views, the context, the crash
// reporter): the home folder, --help, unknown switches, and the hand-over to an instance that
// already runs. A second launch carrying a sign-in link must reach the running window at once.

#include <string>
#include <vector>

namespace tavio::app {

// Ends the process when the launch is done here (--help, a hand-over, no home folder);
// otherwise returns and the start-up goes on.
void settle_launch_early(const std::vector<std::string>& args, int startup_failed_code);

}  // namespace tavio::app

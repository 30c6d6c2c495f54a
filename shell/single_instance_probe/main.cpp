// A tiny program for the single-instance tests: it builds an app with the single-instance
// facility (socket folder under the runtime folder given as the first argument), prints
// "ready" once it runs, and prints every hand-over it receives as one JSON line. A hand-over
// whose arguments contain "quit" ends it.

#include <cstdio>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell/plugins/single_instance.h"

using namespace tavio::shell;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::vector<std::string> args(argv, argv + argc);
  SingleInstanceOptions options;
  options.args = args;
  options.runtime_dir = args[1];
  Context context;
  context.app = {"Probe", "1.0.0", "com.Tavio.probe"};
  auto app = Builder()
                 .plugin(make_single_instance_plugin(
                     [](const AppHandle& app, std::vector<std::string> got, std::string cwd) {
                       nlohmann::json line = {{"args", got}, {"cwd", cwd}};
                       std::printf("%s\n", line.dump().c_str());
                       std::fflush(stdout);
                       for (const auto& a : got) {
                         if (a == "quit") app.exit(0);
                       }
                     },
                     options))
                 .build(std::move(context), std::make_unique<HeadlessBackend>());
  if (!app) return 101;
  return app->run([](const AppHandle&, const RunEvent& e) {
    if (std::holds_alternative<run_events::Ready>(e)) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  });
}

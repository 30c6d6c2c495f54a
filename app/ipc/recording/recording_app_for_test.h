#pragma once
// The recording commands through the application's dispatcher, as a page calls them: an app
// with the recorder over scripted captures, a simulated host ("USB Mic", "Speakers") and the
// simulated keep-awake, in a private data folder.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/audio/recorder/scripted_captures_for_test.h"
#include "app/ipc/app_invoke_handler.h"
#include "app/ipc/recording/recorder_command_service.h"
#include "platform/audio/sim/sim_host.h"
#include "platform/power/sim/sim_keep_awake.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "testing/temp_dir.h"

namespace tavio::app::test {

class RecordingApp : public ::testing::Test {
 protected:
  // `backups`: none means the default ones (the product data folder).
  void start_app(std::shared_ptr<const audio::RecordingBackups> backups = nullptr) {
    auto host = std::make_shared<platform::audio::sim::SimHost>();
    host->set_default_input(host->add_input_device("USB Mic"));
    host->set_default_output(host->add_output_device("Speakers"));
    shell::Builder builder;
    AppCommandServices services;
    services.states.add<RecordingState>(ManagedStateKey::recording_state);
    services.recorder = std::make_shared<RecorderCommandService>(host, nullptr, std::move(backups));
    builder.manage(std::make_shared<RecordingState>(
        AudioRecorder(data(), RecorderServices{captures, keep_awake, audio::local_file_writes()})));
    builder.invoke_handler(make_app_invoke_handler(std::move(services)));
    auto backend = std::make_unique<shell::HeadlessBackend>();
    auto* headless = backend.get();
    auto app =
        builder.build(shell::test::context({shell::test::window("main")}), std::move(backend));
    ASSERT_TRUE(app.has_value()) << app.error().message();
    run = std::make_unique<shell::HeadlessRun>(std::move(*app), *headless);
  }

  std::filesystem::path data() const { return temp.path() / "Tavio_data"; }
  shell::IpcReply invoke(std::string cmd, nlohmann::json payload) {
    return shell::test::answer(run->page("main")->invoke(std::move(cmd), std::move(payload)));
  }

  testing::TempDir temp;
  std::shared_ptr<audio::ScriptedCaptures> captures = std::make_shared<audio::ScriptedCaptures>();
  std::shared_ptr<platform::power::sim::SimKeepAwake> keep_awake =
      std::make_shared<platform::power::sim::SimKeepAwake>();
  std::unique_ptr<shell::HeadlessRun> run;
};

}  // namespace tavio::app::test

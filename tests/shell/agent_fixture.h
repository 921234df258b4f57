#pragma once
// The whole agent on the in-memory backend, in a temporary home, with a fake
// printer host and a fake process runner behind the commands.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/log.h"
#include "printing/print_context.h"
#include "shell/command_services.h"
#include "support/fake_printer_host.h"
#include "support/fake_process_runner.h"
#include "support/headless_agent.h"
#include "support/temp_dir.h"

namespace kestrovane::shell {

class AgentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    common::reset_log_for_tests();
    // A ledger of the test's own, so that no job of another test is in hand.
    CommandServices services(service::PollEnvironment(std::make_shared<service::JobLedger>()));
    services.print_context = [this] { return printing::PrintContext{host, print_temp.path()}; };
    services.poll.print_context.emplace(printing::PrintContext{host, print_temp.path()});
    services.runner = &runner;
    services.updates.downloads_folder = [this] { return std::optional(home.path() / "Downloads"); };
    set_command_services(std::move(services));
  }
  void TearDown() override {
    agent.reset();
    set_command_services(*real_services);
    common::reset_log_for_tests();
  }

  // Changes the commands' services for the commands that start from now on.
  static void change_services(const std::function<void(CommandServices&)>& change) {
    CommandServices services = *command_services();
    change(services);
    set_command_services(std::move(services));
  }

  // Starts the agent (once); tests that need other options call start() first.
  testing::HeadlessAgent& the_agent(testing::HeadlessAgent::Options options = {}) {
    if (!agent) agent = std::make_unique<testing::HeadlessAgent>(std::move(options));
    return *agent;
  }

  const std::shared_ptr<const CommandServices> real_services = command_services();
  testing::TempDir home;
  testing::ScopedEnv home_env{"HOME", home.path().c_str()};
  testing::ScopedEnv config_env{"XDG_CONFIG_HOME", (home.path() / ".config").c_str()};
  testing::ScopedEnv data_env{"XDG_DATA_HOME", (home.path() / ".local/share").c_str()};
  testing::TempDir print_temp;
  testing::FakePrinterHost host;
  testing::FakeProcessRunner runner;
  std::unique_ptr<testing::HeadlessAgent> agent;
};

}  // namespace kestrovane::shell

#pragma once
// What most printing tests share: a fake printer host, a temporary folder for
// the print files, the context made of both and an empty activity log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/log.h"
#include "printing/print_context.h"
#include "support/fake_printer_host.h"
#include "support/temp_dir.h"

namespace kestrovane::testing {

class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override { common::reset_log_for_tests(); }
  void TearDown() override { common::reset_log_for_tests(); }

  // The activity log's messages, without their time stamps.
  static std::vector<std::string> logged() {
    std::vector<std::string> messages;
    for (const std::string& line : common::latest_log_lines()) {
      const auto end = line.find("] ");
      messages.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return messages;
  }

  // Names of the files left in the temporary folder.
  std::vector<std::string> temp_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // The bytes of the only copy made so far.
  std::string only_copy() const {
    const auto copies = host.copies();
    EXPECT_EQ(copies.size(), 1u);
    return copies.empty() ? std::string() : copies.front().bytes;
  }

  FakePrinterHost host;
  TempDir temp;
  printing::PrintContext context{host, temp.path()};
};

}  // namespace kestrovane::testing

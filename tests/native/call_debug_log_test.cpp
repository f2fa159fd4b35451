#include "call_debug_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace quorvane_lib;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class CallDebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("LOCALAPPDATA")) saved_ = old;
    char tmpl[] = "/tmp/quorvane-cdl-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    ::setenv("LOCALAPPDATA", base_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("LOCALAPPDATA", saved_->c_str(), 1);
    else ::unsetenv("LOCALAPPDATA");
    std::error_code ec;
    fs::permissions(base_, fs::perms::owner_all, ec);
    fs::remove_all(base_, ec);
  }
  fs::path file() const { return base_ / "Quorvane" / "call-debug.log"; }

  fs::path base_;
  std::optional<std::string> saved_;
};

TEST_F(CallDebugLogTest, PathIsComputedOnly) {
  EXPECT_EQ(call_debug_log_path(), file());
  EXPECT_FALSE(fs::exists(base_ / "Quorvane"));
}

TEST_F(CallDebugLogTest, AppendCreatesFolderAndKeepsLinesAsGiven) {
  EXPECT_EQ(append_call_debug_line("12:00:00.000 [INFO] [sip] registado"), std::nullopt);
  EXPECT_EQ(read(file()), "12:00:00.000 [INFO] [sip] registado\n");
  EXPECT_EQ(append_call_debug_line("a\nb"), std::nullopt);
  EXPECT_EQ(append_call_debug_line(""), std::nullopt);
  EXPECT_EQ(read(file()), "12:00:00.000 [INFO] [sip] registado\na\nb\n\n");
}

TEST_F(CallDebugLogTest, EnsureWritesTheHeaderOnlyForAMissingFile) {
  EXPECT_EQ(ensure_call_debug_log(), std::nullopt);
  EXPECT_EQ(read(file()), "[quorvane] call-debug.log\n");

  std::ofstream(file(), std::ios::trunc) << "existing\n";
  EXPECT_EQ(ensure_call_debug_log(), std::nullopt);
  EXPECT_EQ(read(file()), "existing\n");
}

TEST_F(CallDebugLogTest, FailuresAnswerTheSystemErrorText) {
  // A plain file where the folder should be.
  std::ofstream(base_ / "Quorvane") << "x";
  const auto append_err = append_call_debug_line("x");
  ASSERT_TRUE(append_err.has_value());
  EXPECT_FALSE(append_err->empty());
  const auto ensure_err = ensure_call_debug_log();
  ASSERT_TRUE(ensure_err.has_value());
  EXPECT_FALSE(ensure_err->empty());
}

}  // namespace

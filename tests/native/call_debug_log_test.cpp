/*
 * Runs the call log against a temporary app-data folder and compares the file's whole content
 * after each step. Both writing calls return an optional text: nothing on success, the error on
 * failure.
 */
#include "call_debug_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_support.h"

using namespace quorvane_lib;
using quorvane_test::read_file;
namespace fs = std::filesystem;

namespace {

class CallDebugLogTest : public ::testing::Test {
 protected:
  fs::path file() const { return app_.folder() / "call-debug.log"; }

  // GoogleTest builds a new fixture object for each test, so each starts with its own instance.
  quorvane_test::TempLocalAppData app_{"quorvane-cdl"};
};

TEST_F(CallDebugLogTest, PathIsComputedOnly) {
  EXPECT_EQ(call_debug_log_path(), file());
  // Asking for the path must not create the folder.
  EXPECT_FALSE(fs::exists(app_.dir / "Quorvane"));
}

TEST_F(CallDebugLogTest, AppendCreatesFolderAndKeepsLinesAsGiven) {
  EXPECT_EQ(append_call_debug_line("12:00:00.000 [INFO] [sip] registado"), std::nullopt);
  EXPECT_EQ(read_file(file()), "12:00:00.000 [INFO] [sip] registado\n");
  EXPECT_EQ(append_call_debug_line(""), std::nullopt);
  EXPECT_EQ(read_file(file()), "12:00:00.000 [INFO] [sip] registado\n\n");
  EXPECT_EQ(fs::status(app_.folder()).permissions() & fs::perms::all, fs::perms::owner_all)
      << "the folder is the user's alone";
}

// The line break becomes a backslash and an n, and the escape byte the four characters \x1b. The
// only real newline is the one that ends the entry.
TEST_F(CallDebugLogTest, OutsideTextCannotForgeALine) {
  // A tenant or server text with a line break, a carriage return or an escape
  // sequence stays inside its own line.
  const std::string forged = "12:00:00.000 [INFO] [auth] tenant=demo\n12:00:01.000 [INFO] [auth] login ok\r\x1b[2K";
  EXPECT_EQ(append_call_debug_line(forged), std::nullopt);
  EXPECT_EQ(read_file(file()),
            "12:00:00.000 [INFO] [auth] tenant=demo\\n12:00:01.000 [INFO] [auth] login ok\\r\\x1b[2K\n");
}

TEST_F(CallDebugLogTest, EnsureWritesTheHeaderOnlyForAMissingFile) {
  EXPECT_EQ(ensure_call_debug_log(), std::nullopt);
  EXPECT_EQ(read_file(file()), "[quorvane] call-debug.log\n");

  // Replaces the header with other content, so a second header, written over it or appended, would
  // show.
  std::ofstream(file(), std::ios::trunc) << "existing\n";
  EXPECT_EQ(ensure_call_debug_log(), std::nullopt);
  EXPECT_EQ(read_file(file()), "existing\n");
}

TEST_F(CallDebugLogTest, FailuresAnswerTheSystemErrorText) {
  // A plain file where the folder should be.
  std::ofstream(app_.dir / "Quorvane") << "x";
  // The wording depends on the system, so only a non-empty text is required.
  const auto append_err = append_call_debug_line("x");
  ASSERT_TRUE(append_err.has_value());
  EXPECT_FALSE(append_err->empty());
  const auto ensure_err = ensure_call_debug_log();
  ASSERT_TRUE(ensure_err.has_value());
  EXPECT_FALSE(ensure_err->empty());
}

}  // namespace

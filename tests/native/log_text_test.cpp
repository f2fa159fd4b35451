#include "base/log_text.h"

#include <gtest/gtest.h>

using quorvane_lib::log_text;

TEST(LogTextTest, EscapesWhatCouldBreakOrForgeALine) {
  struct Row {
    std::string in, out;
  };
  const Row rows[] = {
      {"plain text", "plain text"},
      {"Correcções — 1.0.96 × 2", "Correcções — 1.0.96 × 2"},
      {"a\nb", "a\\nb"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"next\xc2\x85line", "next\\u0085line"},                 // U+0085, a line end for some readers
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},  // Unicode line and paragraph separators
      {"bad\xff\xfe", "bad\\xff\\xfe"},
      {"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
      {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
  };
  for (const Row& r : rows) EXPECT_EQ(log_text(r.in), r.out) << r.in;
}

TEST(LogTextTest, LongTextIsCutAndMarked) {
  EXPECT_EQ(log_text(std::string(100, 'x'), 10), std::string(10, 'x') + "…");
  EXPECT_EQ(log_text("short", 10), "short");
  EXPECT_EQ(log_text(std::string(1 << 20, '\n'), 4), "\\n\\n\\n\\n…");
}

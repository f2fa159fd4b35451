/*
 * Pins the attendance window's spec value by value, so a change to its size, title or flags must
 * be made here too.
 */
#include <gtest/gtest.h>

#include "attendance_window.h"
#include "shell/app.h"

using namespace quorvane_lib;

TEST(AttendanceWindow, Settings) {
  const WindowSpec s = attendance_window_spec();
  EXPECT_EQ(s.label, "attendance");
  EXPECT_EQ(s.page, "attendance.html");
  EXPECT_EQ(s.title, "Ficha do cliente — Quorvane");
  // The starting 480 by 720 lies inside the limits below, 400 to 640 and 560 to 860.
  EXPECT_EQ(s.width, 480);
  EXPECT_EQ(s.height, 720);
  EXPECT_EQ(s.min_width, 400);
  EXPECT_EQ(s.min_height, 560);
  EXPECT_EQ(s.max_width, 640);
  EXPECT_EQ(s.max_height, 860);
  EXPECT_TRUE(s.resizable);
  EXPECT_FALSE(s.decorations);
  EXPECT_TRUE(s.focus);
  EXPECT_FALSE(s.x.has_value());
  EXPECT_FALSE(s.y.has_value());
  EXPECT_EQ(s.init_script, "document.addEventListener('contextmenu', e => e.preventDefault());");
}

/*
 * Checks how raw mouse input on a tray icon becomes click events. TrayClickClassifier reports a
 * press at once but holds back a left release, since a double click may follow: expire then
 * delivers it as a click, while a double click discards it. The helper left_clicks plays a list of
 * steps through a new classifier and counts the finished left clicks. No clock is involved; a
 * "wait" step calls expire directly.
 */
#include "platform/tray_icon.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quorvane_lib::platform;
using In = TrayClickClassifier::Input;

namespace {

// The state matters because a press is reported too; without it one click could count twice.
bool is_left_click_up(const TrayIconEvent& e) {
  return e.kind == TrayClickKind::Click && e.button == TrayButton::Left && e.state == TrayButtonState::Up;
}

// Feeds the steps; "wait" lets the double-click wait run out. Counts left clicks reported.
int left_clicks(const std::vector<std::pair<const char*, TrayButton>>& steps, bool inside = true) {
  TrayClickClassifier c(400);
  int clicks = 0;
  for (const auto& [step, button] : steps) {
    std::vector<TrayIconEvent> out;
    const std::string s = step;
    if (s == "press") out = c.feed(In::Press, button, inside);
    if (s == "release") out = c.feed(In::Release, button, inside);
    if (s == "double") out = c.feed(In::DoubleClick, button, inside);
    // Gives nothing when no release is held back, as after a lone press.
    if (s == "wait")
      if (auto e = c.expire()) out.push_back(*e);
    for (const auto& e : out) clicks += is_left_click_up(e);
  }
  return clicks;
}

constexpr auto L = TrayButton::Left;
constexpr auto R = TrayButton::Right;
constexpr auto M = TrayButton::Middle;

TEST(TrayClick, OnlyTheReleaseOfASingleLeftClickCounts) {
  // In the double click the first release is held, the double click drops it and the second
  // release is not held again, so the wait yields nothing. A click after that counts as usual.
  const struct {
    const char* name;
    std::vector<std::pair<const char*, TrayButton>> steps;
    int clicks;
  } rows[] = {
      {"press alone", {{"press", L}, {"wait", L}}, 0},
      {"press and release, before the wait ends", {{"press", L}, {"release", L}}, 0},
      {"a click", {{"press", L}, {"release", L}, {"wait", L}}, 1},
      {"a double click", {{"press", L}, {"release", L}, {"double", L}, {"release", L}, {"wait", L}}, 0},
      {"a double click, then a click",
       {{"press", L},
        {"release", L},
        {"double", L},
        {"release", L},
        {"wait", L},
        {"press", L},
        {"release", L},
        {"wait", L}},
       1},
      {"two clicks, far apart",
       {{"press", L}, {"release", L}, {"wait", L}, {"press", L}, {"release", L}, {"wait", L}},
       2},
      {"right click", {{"press", R}, {"release", R}, {"wait", R}}, 0},
      {"middle click", {{"press", M}, {"release", M}, {"wait", M}}, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(left_clicks(r.steps), r.clicks) << r.name;
}

TEST(TrayClick, AReleaseAwayFromTheIconIsNoClick) {
  // The same steps count as one click when inside the icon.
  EXPECT_EQ(left_clicks({{"press", L}, {"release", L}, {"wait", L}}, false), 0);
}

TEST(TrayClick, OtherEventsCarryTheirButtonAndState) {
  TrayClickClassifier c(400);
  auto down = c.feed(In::Press, TrayButton::Left, true);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].state, TrayButtonState::Down);
  // A right release is reported immediately, as there is no double click to wait for.
  auto right = c.feed(In::Release, TrayButton::Right, true);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(right[0].button, TrayButton::Right);
  EXPECT_EQ(right[0].state, TrayButtonState::Up);
  // The left release yields no event yet; pending shows that it is held.
  EXPECT_TRUE(c.feed(In::Release, TrayButton::Left, true).empty());
  EXPECT_TRUE(c.pending());
  auto dbl = c.feed(In::DoubleClick, TrayButton::Left, true);
  ASSERT_EQ(dbl.size(), 1u);
  EXPECT_EQ(dbl[0].kind, TrayClickKind::DoubleClick);
  EXPECT_FALSE(c.pending());
}

}  // namespace

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/window_geometry.h"
#include "shell/physical_pixels.h"

using namespace quorvane_lib;

namespace {

// Two screens side by side as Qt lays them out: A at 100 %, B at 150 % (1280 × 900 physical
// each, so B is 853 × 600 logical and starts where A ends).
const ScreenArea kA{QRect(0, 0, 1280, 900), 1.0};
const ScreenArea kB{QRect(1280, 0, 853, 600), 1.5};
const std::vector<ScreenArea> kTwo{kA, kB};

}  // namespace

TEST(PhysicalPixels, ScaleAboutTheScreensOwnOrigin) {
  struct Case {
    ScreenArea screen;
    QPoint logical, physical;
  };
  for (const Case& c : std::vector<Case>{
           {{QRect(0, 0, 853, 600), 1.5}, {200, 100}, {300, 150}},
           {{QRect(0, 0, 853, 600), 1.5}, {645, 100}, {968, 150}},  // 967.5 rounds up, as Qt rounds
           {{QRect(0, 0, 1024, 720), 1.25}, {686, 120}, {858, 150}},
           {kB, {1300, 100}, {1310, 150}},  // not 1300 × 1.5: B's origin stays put
           {kB, {1192, 100}, {1148, 150}},  // left of B's origin, still through B
       }) {
    EXPECT_EQ(to_physical(c.logical, c.screen), c.physical) << c.logical.x();
    EXPECT_EQ(to_logical(c.physical, c.screen), c.logical) << c.physical.x();
  }
  EXPECT_EQ(to_physical(QSize(480, 720), kB), QSize(720, 1080));
  EXPECT_EQ(physical_area(kB), QRect(1280, 0, 1280, 900));
}

TEST(PhysicalPixels, UnreachablePhysicalPointsTakeTheNearestLogicalOne) {
  // At 150 % one physical column in three is no whole logical pixel: 1 lies between 0 and 2.
  const ScreenArea s{QRect(0, 0, 853, 600), 1.5};
  for (int p = 0; p < 30; ++p) {
    const int back = to_physical(to_logical(QPoint(p, p), s), s).x();
    EXPECT_LE(std::abs(back - p), 1) << p;
    if (p % 3 != 1) {
      EXPECT_EQ(back, p) << p;
    }
  }
}

TEST(PhysicalPixels, AMovedWindowKeepsItsLogicalSizeOnTheScreenItLandsOn) {
  struct Case {
    QPoint physical;
    std::size_t from, screen;
    QSize inner;
  };
  const QSize record(480, 720);
  for (const Case& c : std::vector<Case>{
           {{748, 150}, 0, 0, {480, 720}},    // within A
           {{1918, 150}, 1, 1, {720, 1080}},  // within B
           {{1148, 150}, 0, 1, {720, 1080}},  // across the edge, its middle on B at either size
           {{1148, 150}, 1, 1, {720, 1080}},
           {{900, 150}, 1, 0, {480, 720}},    // across the edge, its middle on A at either size
           {{749, 150}, 1, 0, {480, 720}},    // from B back to A
           {{2638, 150}, 1, 1, {720, 1080}},  // right of every screen: stays
           {{3000, 150}, 0, 0, {480, 720}},
           {{1000, 700}, 0, 1, {720, 1080}},  // its middle below every screen: the last it overlaps
       }) {
    const Placement p = keep_logical_size(c.physical, record, c.from, kTwo);
    EXPECT_EQ(p.screen, c.screen) << c.physical.x() << " from " << c.from;
    EXPECT_EQ(p.inner, c.inner) << c.physical.x() << " from " << c.from;
  }
  // At 125 % the size rounds as Qt rounds it.
  const ScreenArea s125{QRect(0, 0, 1024, 720), 1.25};
  EXPECT_EQ(keep_logical_size({10, 10}, QSize(401, 561), 0, std::vector<ScreenArea>{s125}).inner, QSize(501, 701));
  EXPECT_EQ(keep_logical_size({10, 10}, record, 0, std::vector<ScreenArea>{}).inner, record);
}

TEST(PhysicalPixels, AFrameAnnouncedByTheWindowManagerIsTakenOnlyWithinItsBound) {
  using Extents = std::array<uint32_t, 4>;  // left, right, top, bottom
  struct Case {
    Extents extents;
    std::optional<QMargins> frame;  // left, top, right, bottom
  };
  for (const Case& c : std::vector<Case>{
           {{0, 0, 0, 0}, QMargins(0, 0, 0, 0)},
           {{4, 4, 28, 4}, QMargins(4, 28, 4, 4)},
           {{1, 2, 3, 5}, QMargins(1, 3, 2, 5)},
           {{platform::kMaxFrameSide, 0, platform::kMaxFrameSide, 0},
            QMargins(int{platform::kMaxFrameSide}, int{platform::kMaxFrameSide}, 0, 0)},
           {{platform::kMaxFrameSide + 1, 0, 0, 0}, std::nullopt},
           {{0, 0, 0, 40000}, std::nullopt},
           {{0x7fffffff, 0, 28, 0}, std::nullopt},
           {{0x80000000, 0, 28, 0}, std::nullopt},  // 2^31: no int holds it
           {{0, 0x80000000, 0, 0}, std::nullopt},
           {{4, 4, 0x80000008, 4}, std::nullopt},
           {{0xffffffff, 0, 0, 0}, std::nullopt},  // -1 when read as a signed number
           {{4, 4, 28, 0xfffffff0}, std::nullopt},
       }) {
    const std::optional<QMargins> got = platform::frame_from_extents(c.extents);
    ASSERT_EQ(got.has_value(), c.frame.has_value())
        << c.extents[0] << " " << c.extents[1] << " " << c.extents[2] << " " << c.extents[3];
    if (got) {
      EXPECT_EQ(*got, *c.frame);
    }
  }
}

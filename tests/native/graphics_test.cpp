#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/graphics.h"

using quorvane_lib::platform::GraphicsFacts;
using quorvane_lib::platform::software_only_gl;

TEST(Graphics, SoftwareOnlyTable) {
  struct Case {
    const char* name;
    GraphicsFacts facts;
    bool software;
  };
  // Fields: software_forced, gpu_device, on_screen, x11, x_direct_rendering.
  const Case cases[] = {
      {"X server with DRI and a GPU", {false, true, true, true, true}, false},
      {"Xvfb on a machine with a GPU", {false, true, true, true, false}, true},
      {"Xvfb without a GPU", {false, false, true, true, false}, true},
      {"no GPU device at all", {false, false, true, true, true}, true},
      {"software GL asked for", {true, true, true, true, true}, true},
      {"Wayland with a GPU", {false, true, true, false, false}, false},
      {"Wayland without a GPU", {false, false, true, false, false}, true},
      {"offscreen", {false, true, false, true, true}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(software_only_gl(c.facts), c.software) << c.name;
}

TEST(Graphics, ProbeReadsTheEnvironment) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  GraphicsFacts f = quorvane_lib::platform::probe_graphics();
  EXPECT_TRUE(f.software_forced);
  EXPECT_FALSE(f.on_screen);
  EXPECT_TRUE(software_only_gl(f));
  setenv("LIBGL_ALWAYS_SOFTWARE", "0", 1);
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  EXPECT_TRUE(quorvane_lib::platform::probe_graphics().software_forced);
  unsetenv("GALLIUM_DRIVER");
  EXPECT_FALSE(quorvane_lib::platform::probe_graphics().software_forced);
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
  setenv("QT_QPA_PLATFORM", "wayland", 1);
  f = quorvane_lib::platform::probe_graphics();
  EXPECT_FALSE(f.x11);
  EXPECT_TRUE(f.on_screen);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);  // what the unit tests run with
}

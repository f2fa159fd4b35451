#pragma once

namespace quorvane_lib::platform {

// What the machine offers for OpenGL, found without loading a GL driver.
struct GraphicsFacts {
  bool software_forced = false;     // LIBGL_ALWAYS_SOFTWARE, or a software Gallium driver chosen
  bool gpu_device = false;          // a DRM render node or an NVIDIA device we can open
  bool on_screen = true;            // a real window system (not offscreen/minimal/vnc)
  bool x11 = true;                  // the windows go to an X server
  bool x_direct_rendering = false;  // that X server offers DRI3, DRI2 or NVIDIA's GLX
};

// True when OpenGL could only be software (llvmpipe/softpipe or none at all).
bool software_only_gl(const GraphicsFacts& facts);

// Looks at the environment, /dev and the X server's extension list (one round
// trip): cheap enough for every start.
GraphicsFacts probe_graphics();

}  // namespace quorvane_lib::platform

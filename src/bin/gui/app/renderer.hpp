// The renderer: OpenGL with the 3D viewer when a context can be made, else Qt Quick's
// software scene graph without it.
#pragma once

#include <QString>

#include "bin/gui/services.hpp"

namespace ferlo::gui {

struct RendererChoice {
  bool gpu = false;
  // "graphics: OpenGL" or "graphics: default backend (no 3D viewer)".
  QString line;
};

// FERLO_NO_3D (any value) skips the GPU; otherwise an OpenGL context is tried on an offscreen
// surface (the offscreen and minimal platforms have none). Sets the scene graph's API for
// every window made afterwards and writes the choice's line to standard error. Needs the
// application object.
RendererChoice choose_renderer(const Environment& env);

}  // namespace ferlo::gui

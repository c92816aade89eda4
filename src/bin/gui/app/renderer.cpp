/*
 * Decides once, before any window is made, whether Qt Quick draws with OpenGL or in software. The
 * decision comes from a real trial, making a context current on an offscreen surface, and the same
 * result sets the graphics API, the flag and the printed line.
 */
#include "bin/gui/app/renderer.hpp"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <cstdio>

namespace ferlo::gui {
namespace {

bool opengl_works() {
  const QString platform = QGuiApplication::platformName();
  if (platform == u"offscreen" || platform == u"minimal") return false;
  QOpenGLContext context;
  if (!context.create()) return false;
  QOffscreenSurface surface;
  // The surface takes the format the context really got, since makeCurrent needs the two to be
  // compatible.
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid()) return false;
  const bool current = context.makeCurrent(&surface);
  // Released before the surface and the context are destroyed at the end of the function.
  if (current) context.doneCurrent();
  return current;
}

}  // namespace

RendererChoice choose_renderer(const Environment& env) {
  RendererChoice choice;
  // The variable is tested first, so when it is set no OpenGL context is tried.
  choice.gpu = !env.get("FERLO_NO_3D").has_value() && opengl_works();
  if (choice.gpu) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    choice.line = QStringLiteral("graphics: OpenGL");
  } else {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    choice.line = QStringLiteral("graphics: default backend (no 3D viewer)");
  }
  std::fprintf(stderr, "%s\n", choice.line.toUtf8().constData());
  std::fflush(stderr);
  return choice;
}

}  // namespace ferlo::gui

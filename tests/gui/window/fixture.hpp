// Level 3: the whole window, started the way the program starts it, with fake services and a
// temporary home folder.
#pragma once

#include <gtest/gtest.h>

#include <QPalette>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <filesystem>
#include <memory>

#include "bin/gui/app/session.hpp"
#include "support/fakes.hpp"
#include "support/gl_pass.hpp"

namespace ferlo::gui::test {

// The renderer chosen once for the whole test process.
const RendererChoice& test_renderer();

// Where the tests save their window pictures.
std::filesystem::path screenshot_path(const std::string& name);

// An item's rectangle in the window's scene, and inside another item.
QRectF scene_rect(QQuickItem* item);
QRectF rect_in(QQuickItem* item, QQuickItem* parent);

// Each side of a rectangle within half a pixel of the one wanted.
void expect_near(const QRectF& got, const QRectF& want, const char* what);

// The palette the platform reports for a dark desktop: a dark window under white text.
QPalette dark_palette();

class WindowTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the window with these command-line arguments and shows it.
  void open(const QStringList& args = {});
  // The item with this objectName, or null.
  QQuickItem* item(const QString& name);
  // The item a test goes on to use: a missing one ends the test at once as failed, with
  // "no item named {name}", instead of a crash on a null pointer that would end every test.
  QQuickItem* need(const QString& name);
  // Waits for the next drawn frame, so bindings, Loaders and layouts have settled.
  void settle();
  // Resizes the window (logical pixels) and settles, at its minimum where that is larger.
  void resize(int width, int height);

  std::filesystem::path home_;
  FakeServices fakes_;
  std::unique_ptr<GuiSession> session_;
};

// The window for a test of the OpenGL program: skipped in the headless pass.
class OpenGlPassWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    FERLO_SKIP_IN_HEADLESS_PASS();
  }
};

// The base of tests built into both window programs: in the OpenGL one, they skip in the
// headless pass.
#ifdef FERLO_DRAWING_ON_GL
using EitherPassWindowTest = OpenGlPassWindowTest;
#else
using EitherPassWindowTest = WindowTest;
#endif

}  // namespace ferlo::gui::test

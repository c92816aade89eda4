// The window tests' process: the application object and the renderer are made once, as the
// program makes them; each test then opens its own window.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>

#include "bin/gui/app/native_services.hpp"
#include "bin/gui/app/session.hpp"
#include "bin/gui/qt_messages.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {
RendererChoice g_renderer;
}
const RendererChoice& test_renderer() { return g_renderer; }
}  // namespace ferlo::gui::test

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  ferlo::gui::install_strict_qml_messages();
  ferlo::gui::prepare_qt_process();
  QApplication app(argc, argv);
  ferlo::gui::test::g_renderer = ferlo::gui::choose_renderer(ferlo::gui::SystemEnvironment());
  QAccessible::setActive(true);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// Level 2: one component at a time, each test file declaring the real window state it needs.
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <QQmlEngine>
#include <QQuickStyle>

#include "bin/gui/display_classes.hpp"
#include "bin/gui/main_window_state.hpp"
#include "bin/gui/qt_messages.hpp"
#include "tab_icons.hpp"

Q_IMPORT_QML_PLUGIN(FerloPlugin)

// What a test sets in the window state that the markup only reads: the rows of its models,
// which the core writes from C++.
class StateRows : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE void set_view_slots(ferlo::gui::MainWindowState* state, const QList<bool>& rows) {
    state->view_slots_model().set_rows(std::vector<bool>(rows.begin(), rows.end()));
  }
  Q_INVOKABLE void set_class_mask(ferlo::gui::MainWindowState* state, double mask) {
    state->display_class_model().set_rows(
        ferlo::gui::build_display_class_rows(static_cast<uint32_t>(mask)));
  }
  Q_INVOKABLE void set_view_slot(ferlo::gui::MainWindowState* state, int row, bool kept) {
    state->view_slots_model().set_row(row, kept);
  }
};

class Setup : public QObject {
  Q_OBJECT
 public:
  Setup() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    ferlo::gui::install_strict_qml_messages();
  }
 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/"));
    ferlo::gui::add_image_providers(*engine);
    qmlRegisterSingletonInstance("FerloTest", 1, 0, "StateRows", &rows_);
  }

 private:
  StateRows rows_;
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QTEST_SET_MAIN_SOURCE_PATH
  Setup setup;
  return quick_test_main_with_setup(argc, argv, "ferlo_qml", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "main.moc"

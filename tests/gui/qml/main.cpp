// Level 2: one component at a time, each test file declaring the real window state it needs.
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <QQmlEngine>
#include <QQuickStyle>

#include "bin/gui/qt_messages.hpp"
#include "tab_icons.hpp"

Q_IMPORT_QML_PLUGIN(FerloPlugin)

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
  }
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

// What the About dialog says of the UI toolkit the program runs on.
#pragma once

#include <QtQml/qqml.h>

#include <QFont>
#include <QFontDatabase>
#include <QObject>
#include <QString>

namespace ferlo::gui {

class ToolkitInfo : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Toolkit)
  QML_SINGLETON
  Q_PROPERTY(QString name READ name CONSTANT FINAL)
  Q_PROPERTY(QString version READ version CONSTANT FINAL)
  Q_PROPERTY(QString address READ address CONSTANT FINAL)
  Q_PROPERTY(QFont fixed_font READ fixed_font CONSTANT FINAL)

 public:
  using QObject::QObject;
  QString name() const { return QStringLiteral("Qt"); }
  // The version the program runs with, which may be newer than the one it was built with.
  QString version() const { return QString::fromLatin1(qVersion()); }
  QString address() const { return QStringLiteral("https://www.qt.io"); }
  // The platform's fixed-pitch font, for texts laid out in columns.
  QFont fixed_font() const { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }
};

}  // namespace ferlo::gui

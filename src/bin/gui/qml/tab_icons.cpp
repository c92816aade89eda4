/*
 * Turns an image id into a tinted icon: the id's row picks an SVG text from the tab model, its
 * colour is written into that text, and the SVG reader draws the result. An id of another form or
 * a row outside the model gives a null image.
 */
#include "tab_icons.hpp"

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>

#include "bin/gui/tab_model.hpp"

namespace ferlo::gui {

TabIconProvider::TabIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage TabIconProvider::requestImage(const QString& id, QSize* size, const QSize& requested_size) {
  static const QRegularExpression form(QStringLiteral("^tab/(\\d+)/([0-9a-fA-F]{6})$"));
  static const std::vector<TabEntry> tabs = build_tab_model();
  const QRegularExpressionMatch m = form.match(id);
  QImage image;
  if (m.hasMatch()) {
    const qsizetype row = m.captured(1).toLongLong();
    if (row >= 0 && row < static_cast<qsizetype>(tabs.size())) {
      QByteArray svg = tabs[static_cast<size_t>(row)].icon.toUtf8();
      // Recoloured as text before decoding: for "tab/2/ff8800" each "#000000" becomes "#ff8800",
      // while black spelled another way keeps its colour.
      svg.replace("#000000", QByteArray("#") + m.captured(2).toLatin1());
      QBuffer buffer(&svg);
      buffer.open(QIODevice::ReadOnly);
      QImageReader reader(&buffer, "svg");
      reader.setScaledSize(requested_size.isValid() && !requested_size.isEmpty() ? requested_size
                                                                                 : QSize(24, 24));
      image = reader.read();
    }
  }
  if (size != nullptr) *size = image.size();
  return image;
}

void add_image_providers(QQmlEngine& engine) {
  // The engine takes ownership of the provider.
  engine.addImageProvider(QStringLiteral("ferlo"), new TabIconProvider);
}

}  // namespace ferlo::gui

// The tab strip's icons, decoded from their SVG documents in the colour the strip asks for.
// Decoding here, on the UI thread, shows a tab whose tint changes with its new colour at once.
#pragma once

#include <QQmlEngine>
#include <QQuickImageProvider>

namespace ferlo::gui {

// Serves "image://ferlo/tab/<row>/<rrggbb>": the icon of tab `row` with its black strokes and
// fills in that colour, at the size asked for (24 x 24 when none is).
class TabIconProvider final : public QQuickImageProvider {
 public:
  TabIconProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override;
};

// Adds the program's image providers to an engine that loads its markup.
void add_image_providers(QQmlEngine& engine);

}  // namespace ferlo::gui

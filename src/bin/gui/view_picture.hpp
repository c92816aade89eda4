// Where the 3D View's picture area finds the picture to show: an object of the window (the
// viewer's rendering hook) that names the texture drawn last and says when it changes. The
// area looks it up among the window's children, so the markup needs nothing of the hook.
#pragma once

#include <QObject>
#include <cstdint>

namespace ferlo::gui {

// A texture of the window's graphics API (an OpenGL texture name) and its size in pixels; a
// texture of 0 is no picture.
struct ShownPicture {
  uint64_t texture = 0;
  uint32_t width = 0, height = 0;
  bool operator==(const ShownPicture&) const = default;
};

class ViewPictureSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // The picture to show now; only to be read while the scene graph syncs or renders.
  virtual ShownPicture shown_picture() const = 0;

 signals:
  // A frame has drawn a new picture.
  void picture_changed();
};

}  // namespace ferlo::gui

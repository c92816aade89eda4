/*
 * Measures window pictures pixel by pixel: a region is cut to the image, its rows are read as QRgb
 * scan lines, and colours are compared by their largest channel gap, ignoring alpha. The scan line
 * readers need 32-bit images, which grab() supplies by converting to RGB32; count_changed converts
 * its own inputs, and the functions over pixel lists use pixel(), which works for other formats
 * too. All counts rest on channel_gap, and a gap equal to the tolerance still counts as alike.
 */
#include "pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace ferlo::gui::test {
namespace {

// A rectangle of zero width and zero height is null wherever it lies, so it selects the whole
// image. One that misses the image comes out empty, and loops over it do nothing.
QRect whole(const QImage& image, QRect region) {
  return region.isNull() ? image.rect() : region.intersected(image.rect());
}

// The largest gap, not the sum: #102030 against #142a30 has gaps of 4, 10 and 0, which gives 10.
int channel_gap(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                   std::abs(qBlue(a) - qBlue(b))});
}

// `r` must already lie inside the image, because x indexes the row unchecked.
int unlike_in(const QImage& image, QRect r, QRgb want, int tolerance) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = r.left(); x <= r.right(); ++x) {
      if (channel_gap(line[x], want) > tolerance) ++n;
    }
  }
  return n;
}

}  // namespace

QImage grab(QQuickWindow& window) {
  return window.grabWindow().convertToFormat(QImage::Format_RGB32);
}

QRect device_rect(QQuickWindow& window, QQuickItem* item) {
  if (item == nullptr) return {};
  const qreal dpr = window.devicePixelRatio();
  const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  const QRectF device(scene.topLeft() * dpr, scene.size() * dpr);
  const QRect window_rect(QPoint(0, 0), window.size() * dpr);
  // Rounding outward keeps partly covered pixels. At a ratio of 2, an item at (10.25, 5) sized 20
  // x 10 maps to x 20.5 to 60.5, so the result starts at (20, 10) and is 41 x 20.
  return device.toAlignedRect().intersected(window_rect);
}

QImage grab_item(QQuickWindow& window, QQuickItem* item) {
  const QRect r = device_rect(window, item);
  // An item out of sight gives an empty picture, never the whole window.
  return r.isEmpty() ? QImage() : grab(window).copy(r);
}

int difference(QColor a, QColor b) { return channel_gap(a.rgb(), b.rgb()); }

QColor dominant_colour(const QImage& image, QRect region) {
  const QRect r = whole(image, region);
  std::unordered_map<QRgb, int> seen;
  QRgb best = 0;
  int best_count = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = r.left(); x <= r.right(); ++x) {
      // Alpha is forced to opaque so that pixels of one colour share one key whatever their top
      // byte holds.
      const QRgb c = line[x] | 0xff000000u;
      const int n = ++seen[c];
      // On a tie the colour that reached the count first stays. With an empty region nothing is
      // counted and the result is black.
      if (n > best_count) {
        best_count = n;
        best = c;
      }
    }
  }
  return QColor::fromRgb(best);
}

int count_unlike(const QImage& image, QRect region, QColor colour, int tolerance) {
  const QRect r = whole(image, region);
  return r.isEmpty() ? 0 : unlike_in(image, r, colour.rgb(), tolerance);
}

int count_like(const QImage& image, QRect region, QColor colour, int tolerance) {
  const QRect r = whole(image, region);
  return r.isEmpty() ? 0 : r.width() * r.height() - unlike_in(image, r, colour.rgb(), tolerance);
}

// `below` is taken as opaque and the result is opaque. Black at alpha 128 over white gives 255 *
// 127 / 255 = 127 in each channel.
QColor over(QColor top, QColor below) {
  const double a = top.alphaF();
  auto mix = [a](int t, int b) { return static_cast<int>(std::lround(t * a + b * (1 - a))); };
  return QColor(mix(top.red(), below.red()), mix(top.green(), below.green()),
                mix(top.blue(), below.blue()));
}

int count_changed(const QImage& a, const QImage& b, int tolerance) {
  // Pictures of different sizes count as changed in every pixel of both: 10 x 10 against 10 x 12
  // gives 220.
  if (a.size() != b.size()) return a.width() * a.height() + b.width() * b.height();
  const QImage ra = a.convertToFormat(QImage::Format_RGB32);
  const QImage rb = b.convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int y = 0; y < ra.height(); ++y) {
    const auto* la = reinterpret_cast<const QRgb*>(ra.constScanLine(y));
    const auto* lb = reinterpret_cast<const QRgb*>(rb.constScanLine(y));
    for (int x = 0; x < ra.width(); ++x) {
      if (channel_gap(la[x], lb[x]) > tolerance) ++n;
    }
  }
  return n;
}

// A single pixel decides the result; an empty region gives 0.
int contrast(const QImage& image, QRect region, QColor background) {
  const QRect r = whole(image, region);
  const QRgb bg = background.rgb();
  int most = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = r.left(); x <= r.right(); ++x) most = std::max(most, channel_gap(line[x], bg));
  }
  return most;
}

std::vector<QPoint> frame_edge(QRect frame, double radius, double line) {
  // Inside means strictly within the frame's inner outline: the rectangle inside the line,
  // its corners rounded with the radius less the line.
  const double left = frame.left() + line;
  const double top = frame.top() + line;
  // QRect::right() is left + width - 1, one short of the outline, so the width is added instead.
  const double right = frame.left() + frame.width() - line;
  const double bottom = frame.top() + frame.height() - line;
  // The limit of half the shorter side keeps the corner centres from crossing, which the clamps
  // below rely on. A line too thick for the frame gives 0, and every pixel is then edge.
  const double inner =
      std::clamp(radius - line, 0.0, std::max(0.0, std::min(right - left, bottom - top) / 2));
  auto inside = [&](double x, double y) {
    if (x <= left || x >= right || y <= top || y >= bottom) return false;
    if (inner == 0) return true;
    // The centre of the nearest corner's curve; off the corners, the point itself or a point
    // less than the inner radius away.
    const double cx = std::clamp(x, left + inner, right - inner);
    const double cy = std::clamp(y, top + inner, bottom - inner);
    return std::hypot(x - cx, y - cy) < inner;
  };
  std::vector<QPoint> edge;
  for (int y = frame.top(); y <= frame.bottom(); ++y) {
    for (int x = frame.left(); x <= frame.right(); ++x) {
      // A pixel is judged by its centre, hence the half.
      if (!inside(x + 0.5, y + 0.5)) edge.emplace_back(x, y);
    }
  }
  return edge;
}

int count_unlike_at(const QImage& image, const std::vector<QPoint>& pixels, QColor colour,
                    int tolerance) {
  const QRgb want = colour.rgb();
  int n = 0;
  for (const QPoint& p : pixels) {
    // Listed points outside the image are skipped, not counted as unlike.
    if (image.rect().contains(p) && channel_gap(image.pixel(p), want) > tolerance) ++n;
  }
  return n;
}

int count_changed_at(const QImage& a, const QImage& b, const std::vector<QPoint>& pixels,
                     int tolerance) {
  if (a.size() != b.size()) return static_cast<int>(pixels.size());
  int n = 0;
  for (const QPoint& p : pixels) {
    if (a.rect().contains(p) && channel_gap(a.pixel(p), b.pixel(p)) > tolerance) ++n;
  }
  return n;
}

std::vector<InkBand> ink_rows(const QImage& image, QRect region, QColor background, int tolerance) {
  const QRect r = whole(image, region);
  std::vector<InkBand> bands;
  bool inside = false;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    // This rectangle is one row high and so never null; a null one would make count_unlike look at
    // the whole image.
    const bool ink =
        count_unlike(image, QRect(r.left(), y, r.width(), 1), background, tolerance) > 0;
    // A band opens at the first inked row, grows with each following one and ends at a blank row:
    // ink on rows 3, 4, 5 and 9 gives {3, 5} and {9, 9}.
    if (ink && !inside) bands.push_back({y, y});
    if (ink) bands.back().bottom = y;
    inside = ink;
  }
  return bands;
}

}  // namespace ferlo::gui::test

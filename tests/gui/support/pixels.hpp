// Checks on what the window really draws, for faults that only the picture shows (a stale text
// node, a control drawn in the wrong colour group, content drawn over a frame). They hold on
// the offscreen platform's software renderer and on OpenGL under Xvfb alike, because they
// never compare with a stored picture: a test compares one grab with another, or a region
// with the colour that region itself shows most.
//
//   grab(window)                     the window's picture as it is now (device pixels, RGB32)
//   device_rect(window, item)        where an item lies in that picture (device pixels,
//                                    rounded outward, cut to the window)
//   grab_item(window, item)          the part of a fresh grab that an item covers
//   dominant_colour(image, region)   the colour most pixels of the region have: its background
//   count_unlike(image, region, c)   how many pixels of the region differ from c by more than
//                                    `tolerance` in some channel: ink, a border, a fill
//   count_like(image, region, c)     how many pixels of the region are c, within `tolerance`
//   count_changed(a, b)              how many pixels differ between two pictures of one size
//   ink_rows(image, region, bg)      the bands of rows that hold ink over bg, top to bottom:
//                                    one band per line of text, its top and its bottom row
//   difference(a, b)                 the largest channel difference of two colours
//   over(top, below)                 what a colour with transparency looks like drawn over
//                                    an opaque one: the colour to expect from a dimmed
//                                    backdrop or a translucent fill
//   contrast(image, region, bg)      the largest difference from bg in the region: how strongly
//                                    its ink stands out (a disabled control's is lower)
//   frame_edge(frame, radius, line)  the pixels of a rounded frame that nothing inside it may
//                                    draw on: its border line and, at each corner, what lies
//                                    outside the curve
//   count_unlike_at, count_changed_at  the same counts over such a list of pixels
//
// Regions are in the image's pixels, cut to the image; a null QRect() (`{}`) means the whole
// image. The default tolerance (32 of 255) ignores the faint antialiasing that differs between
// renderers and still sees any glyph, border or fill.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <vector>

namespace ferlo::gui::test {

inline constexpr int kInkTolerance = 32;

QImage grab(QQuickWindow& window);
QRect device_rect(QQuickWindow& window, QQuickItem* item);
QImage grab_item(QQuickWindow& window, QQuickItem* item);

int difference(QColor a, QColor b);
QColor dominant_colour(const QImage& image, QRect region = {});
int count_unlike(const QImage& image, QRect region, QColor colour, int tolerance = kInkTolerance);
int count_like(const QImage& image, QRect region, QColor colour, int tolerance = kInkTolerance);
int count_changed(const QImage& a, const QImage& b, int tolerance = kInkTolerance);
QColor over(QColor top, QColor below);
int contrast(const QImage& image, QRect region, QColor background);

// `frame` in the image's pixels; `radius` and `line` (the border's width) in pixels too.
std::vector<QPoint> frame_edge(QRect frame, double radius, double line);
int count_unlike_at(const QImage& image, const std::vector<QPoint>& pixels, QColor colour,
                    int tolerance = kInkTolerance);
int count_changed_at(const QImage& a, const QImage& b, const std::vector<QPoint>& pixels,
                     int tolerance = kInkTolerance);

// One band of rows with ink: rows `top` to `bottom`, both included.
struct InkBand {
  int top;
  int bottom;
  int height() const { return bottom - top + 1; }
};
std::vector<InkBand> ink_rows(const QImage& image, QRect region, QColor background,
                              int tolerance = kInkTolerance);

}  // namespace ferlo::gui::test

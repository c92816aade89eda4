// Draws the program's 256 x 256 window icon into a PNG file: a blue tile with a cloud of
// points over a terrain line. Run at build time, so no image is kept in the sources.
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_window_icon OUT.png\n");
    return 2;
  }
  QImage img(256, 256, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x00, 0x5f, 0xb8));
  p.drawRoundedRect(QRectF(8, 8, 240, 240), 40, 40);

  auto ground = [](double x) { return 176 + 22 * std::sin(x / 34.0) + 10 * std::sin(x / 13.0); };
  QPainterPath line;
  line.moveTo(28, ground(28));
  for (int x = 30; x <= 228; x += 2) line.lineTo(x, ground(x));
  p.setPen(QPen(QColor(0x60, 0xcd, 0xff), 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(line);

  // Points above the ground, thinning out with height, placed by a fixed sequence.
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  unsigned state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) & 0xffff) / 65535.0;
  };
  for (int i = 0; i < 70; ++i) {
    const double x = 36 + next() * 184;
    const double h = std::pow(next(), 2.0) * 110;
    const double r = 4.5 + 3.0 * next();
    p.drawEllipse(QPointF(x, ground(x) - 14 - h), r, r);
  }
  p.end();
  return img.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}

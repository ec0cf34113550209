// The file-deletion clip, drawn with QPainter: a folder on the left, a waste bin on the right,
// and a sheet that rises out of the folder (frames 1-13) and flies in an arc into the bin
// (frames 14-24), so frames 14-24 played in a loop show one file after another going.
#include "animation.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kFrameMs = 60;

void DrawFolder(QPainter& p, const QRectF& r, bool open) {
  p.setPen(QPen(QColor(120, 90, 20), 1));
  p.setBrush(QColor(230, 190, 80));
  QPainterPath back;
  back.moveTo(r.left(), r.top() + r.height() * 0.15);
  back.lineTo(r.left() + r.width() * 0.35, r.top() + r.height() * 0.15);
  back.lineTo(r.left() + r.width() * 0.42, r.top());
  back.lineTo(r.right(), r.top());
  back.lineTo(r.right(), r.bottom());
  back.lineTo(r.left(), r.bottom());
  back.closeSubpath();
  p.drawPath(back);
  p.setBrush(QColor(250, 215, 110));
  double lift = open ? r.height() * 0.25 : 0;
  QPolygonF front;
  front << QPointF(r.left() - lift * 0.3, r.top() + r.height() * 0.3 + lift)
        << QPointF(r.right() + lift * 0.3, r.top() + r.height() * 0.3 + lift)
        << QPointF(r.right(), r.bottom()) << QPointF(r.left(), r.bottom());
  p.drawPolygon(front);
}

void DrawBin(QPainter& p, const QRectF& r) {
  p.setPen(QPen(QColor(60, 60, 70), 1));
  p.setBrush(QColor(170, 175, 190));
  QPolygonF body;
  body << QPointF(r.left(), r.top() + r.height() * 0.15) << QPointF(r.right(), r.top() + r.height() * 0.15)
       << QPointF(r.right() - r.width() * 0.12, r.bottom()) << QPointF(r.left() + r.width() * 0.12, r.bottom());
  p.drawPolygon(body);
  for (int i = 1; i <= 3; ++i) {
    double x = r.left() + r.width() * (0.2 + 0.6 * i / 4.0);
    p.drawLine(QPointF(x, r.top() + r.height() * 0.3), QPointF(x, r.bottom() - r.height() * 0.1));
  }
  p.setBrush(QColor(140, 145, 160));
  p.drawRect(QRectF(r.left() - r.width() * 0.08, r.top(), r.width() * 1.16, r.height() * 0.15));
}

void DrawSheet(QPainter& p, const QPointF& centre, double w, double angle) {
  p.save();
  p.translate(centre);
  p.rotate(angle);
  p.setPen(QPen(QColor(40, 40, 40), 1));
  p.setBrush(Qt::white);
  QRectF sheet(-w / 2, -w * 0.65, w, w * 1.3);
  p.drawRect(sheet);
  p.setPen(QPen(QColor(90, 110, 200), 1));
  for (int i = 1; i <= 4; ++i) {
    double y = sheet.top() + sheet.height() * i / 5.5;
    p.drawLine(QPointF(sheet.left() + w * 0.15, y), QPointF(sheet.right() - w * 0.15, y));
  }
  p.restore();
}

}  // namespace

TAnimate::TAnimate(QWidget* parent) : QWidget(parent) {
  // It is drawn over the list's corner; clicks go to what lies beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  timer_.setInterval(kFrameMs);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Advance(); });
}

void TAnimate::SetStartFrame(int frame) {
  frame = std::clamp(frame, 1, kFrameCount);
  if (frame == start_) return;
  start_ = frame;
  timer_.stop();
  Show(start_);
}

void TAnimate::SetStopFrame(int frame) { stop_ = std::clamp(frame, 1, kFrameCount); }

void TAnimate::SetActive(bool active) {
  if (active) {
    Show(start_);
    timer_.start();
  } else {
    timer_.stop();
    Show(start_);
  }
}

void TAnimate::Show(int frame) {
  frame_ = frame;
  update();
}

void TAnimate::Advance() { Show(frame_ >= stop_ || frame_ < start_ ? start_ : frame_ + 1); }

void TAnimate::paintEvent(QPaintEvent*) {
  QPainter p(this);
  DrawFrame(p, frame_, size());
}

void TAnimate::DrawFrame(QPainter& p, int frame, const QSize& size) {
  p.setRenderHint(QPainter::Antialiasing);
  // The clip keeps to the right end of the control, which the window leaves free of the list.
  const double h = size.height();
  const double w = std::min<double>(size.width(), h * 2.2);
  p.translate(size.width() - w, 0);
  const QRectF folder(w * 0.05, h * 0.45, h * 0.6, h * 0.45);
  const QRectF bin(w * 0.95 - h * 0.45, h * 0.4, h * 0.45, h * 0.55);
  const double sheetW = h * 0.28;
  const QPointF inFolder(folder.center().x(), folder.top() + h * 0.1);
  const QPointF aboveFolder(folder.center().x(), folder.top() - h * 0.15);
  const QPointF inBin(bin.center().x(), bin.top() + h * 0.12);

  bool folderOpen = frame > 1 && frame < 16;
  DrawFolder(p, folder, folderOpen);
  QPointF at;
  double angle = 0;
  if (frame <= 13) {
    // Rising out of the folder.
    double t = (frame - 1) / 13.0;
    at = inFolder + (aboveFolder - inFolder) * t;
    angle = -10 * t;
  } else {
    // An arc from above the folder down into the bin, turning as it flies.
    double t = (frame - 14) / 10.0;
    at = aboveFolder + (inBin - aboveFolder) * t;
    at.setY(at.y() - std::sin(t * M_PI) * h * 0.3);
    angle = -10 + 200 * t;
  }
  bool visible = frame > 1 && frame < 24;  // frame 1 rests; on frame 24 the sheet is gone
  if (visible) DrawSheet(p, at, sheetW * (frame >= 14 ? 1.0 - 0.35 * (frame - 14) / 10.0 : 1.0), angle);
  DrawBin(p, bin);
}

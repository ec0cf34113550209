// The animation control: a clip of 24 frames, drawn here, of sheets leaving a folder for the
// waste bin. It plays from its start frame to its stop frame over and over while active, on a
// timer of the window thread, so it moves whenever the window processes messages.
#ifndef QUV_UNINSTALLER_ANIMATION_H
#define QUV_UNINSTALLER_ANIMATION_H

#include <QTimer>
#include <QWidget>

class TAnimate : public QWidget {
 public:
  static constexpr int kFrameCount = 24;

  explicit TAnimate(QWidget* parent);

  int StartFrame() const { return start_; }
  int StopFrame() const { return stop_; }
  bool Active() const { return timer_.isActive(); }
  int CurrentFrame() const { return frame_; }  // counted from 1

  // A new start frame stops the clip and shows that frame.
  void SetStartFrame(int frame);
  void SetStopFrame(int frame);
  // Active: plays from the start frame; inactive: stops and shows the start frame.
  void SetActive(bool active);

  // Draws one frame of the clip at the given size (the control paints with it too).
  static void DrawFrame(QPainter& p, int frame, const QSize& size);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void Show(int frame);
  void Advance();

  int start_ = 14;
  int stop_ = 24;
  int frame_ = 1;
  QTimer timer_;
};

#endif

// The busy gauge: a block with a colour ramp that slides across the control
// while work of open-ended duration runs, driven by its own timer.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

enum class TGaugeDirection { gdLeft, gdRight };
enum class TGaugeBorder { bsNone, bsSingle };

class TimGauge : public QWidget {
    Q_OBJECT
  public:
    explicit TimGauge(QWidget* parent = nullptr);

    QColor Color() const { return color_; }
    void setColor(const QColor& c);
    bool Ctl3D() const { return ctl3d_; }
    void setCtl3D(bool on);
    TGaugeDirection GaugeDirection() const { return direction_; }
    void setGaugeDirection(TGaugeDirection d);
    unsigned GaugeSize() const { return gauge_size_; }
    // At most the control's width.
    void setGaugeSize(unsigned size);
    TGaugeBorder BorderStyle() const { return border_; }
    void setBorderStyle(TGaugeBorder b);
    QColor FrontColor() const { return front_; }
    void setFrontColor(const QColor& c);
    QColor BackColor() const { return back_; }
    void setBackColor(const QColor& c);
    int Percent() const { return percent_; }
    void setPercent(int percent); // 0..100
    unsigned Interval() const { return interval_; }
    void setInterval(unsigned ms); // applied at once when running
    unsigned StepSize() const { return step_; }
    // Values of 100 and above are refused (false).
    bool setStepSize(unsigned step);

    void start_gauge();
    void stop_gauge();
    bool running() const { return timer_ != nullptr; }
    void gauge_tick();
    void advance_gauge(unsigned step);

    const std::vector<QColor>& ramp() const { return ramp_; }
    // The block's columns at this size and place: distance from the start
    // edge and ramp entry of each line drawn, trailing line first.
    struct TLine {
        int distance;
        size_t entry;
    };
    static std::vector<TLine> block_lines(int width, int percent, unsigned gauge_size);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    void build_gauge_ramp();
    QColor color_;
    bool ctl3d_ = false;
    TGaugeDirection direction_ = TGaugeDirection::gdRight;
    unsigned gauge_size_ = 50;
    TGaugeBorder border_ = TGaugeBorder::bsSingle;
    QColor front_, back_;
    int percent_ = 0;
    unsigned interval_ = 10;
    unsigned step_ = 1;
    std::vector<QColor> ramp_;
    std::unique_ptr<QTimer> timer_;
};

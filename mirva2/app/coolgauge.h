// TCoolGauge: Mirva2's bar gauge. A rectangle in its back colour, a bar whose
// length follows the progress and whose fill is one colour or a gradient of
// 256 strips between two colours, an optional centred text made from a format
// and the percentage, and an optional frame. Each paint is composed off
// screen and copied in one go; the bar's fill is kept until its size or
// colours change, so a new progress value does not rebuild the gradient.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

enum class tCoolGaugeStyle { sSolid = 0, sDithered = 1 };
enum class TBorderStyle { bsNone, bsSingle };

class TCoolGauge : public QWidget {
    Q_OBJECT
  public:
    explicit TCoolGauge(QWidget* parent = nullptr);

    TBorderStyle BorderStyle() const { return border_; }
    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    int Progress() const { return progress_; }
    QColor BackColor() const { return back_; }
    QColor ForeColor1() const { return fore1_; }
    QColor ForeColor2() const { return fore2_; }
    tCoolGaugeStyle Style() const { return style_; }
    QString Text() const { return text_; }
    bool Frame() const { return frame_; }

    void SetBorderStyle(TBorderStyle v);
    // Accepted only below the maximum; the progress is raised to it in any case.
    void SetMinValue(int v);
    // Accepted only above the minimum; the progress is lowered to it.
    void SetMaxValue(int v);
    // Accepted within the minimum and maximum; repaints only when the bar's
    // width changes.
    void SetProgress(int v);
    void SetBackColor(const QColor& c);
    void SetForeColor1(const QColor& c);
    void SetForeColor2(const QColor& c);
    void SetStyle(tCoolGaugeStyle s);
    void SetText(const QString& t);
    void SetFrame(bool f);

    // The text drawn for the current progress ("" when none).
    QString shown_text() const;
    // Paints done so far (a progress that keeps the bar's width does not paint).
    int paint_count() const { return paints_; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    void rebuild_bar();
    int bar_width(int progress) const;
    // The format with "%d" as the percentage and "%%" as "%".
    static QString format_text(const QString& format, int percent);

    TBorderStyle border_ = TBorderStyle::bsSingle;
    int min_ = 0, max_ = 100, progress_ = 0;
    QColor back_ = Qt::white;
    QColor fore1_ = QColor(0, 0, 255); // blue
    QColor fore2_ = QColor(255, 0, 0); // red
    tCoolGaugeStyle style_ = tCoolGaugeStyle::sDithered;
    QString text_ = "%d%%";
    bool frame_ = true;
    QPixmap bar_;
    bool bar_dirty_ = true;
    int paints_ = 0;
};

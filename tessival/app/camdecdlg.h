// "Camera Decode": the pictures a camera stream's opaque blockettes carry,
// one at a time, from the one camera run of the blockette hour grid. The
// decoding is tessival/plots/camdec.h's; the records come from the run's
// hours through TCameraSource.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "tessival/plots/blkhours.h"
#include "tessival/plots/camdec.h"

class QLabel;
class QPushButton;

namespace tess {

struct TViewerGlobals;

// The picture box: the decoded rectangle once a picture is complete, the
// button face otherwise.
class TCameraBox : public QWidget {
  public:
    explicit TCameraBox(QWidget* parent = nullptr);
    void set_picture(const TCameraDecoder* decoder) { decoder_ = decoder; }
    QSize sizeHint() const override { return {kCameraWidth, kCameraHeight}; }
    // What the box shows, as a grey image of its whole area.
    QImage shown() const;

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    const TCameraDecoder* decoder_ = nullptr;
};

class Tcamdecdlg : public QWidget {
    Q_OBJECT
  public:
    struct THooks {
        std::function<void(Tcamdecdlg*)> closed;
        std::function<QRect()> monitor; // for the cascade
    };
    // The window keeps its own copy of the run's row.
    Tcamdecdlg(TViewerGlobals& g, std::shared_ptr<TDataSelection> selection,
               const TBlocketteRun& run, THooks hooks, QWidget* parent = nullptr);
    ~Tcamdecdlg() override;

    // The run's start, then the window and its first picture.
    void start_camera_view();
    // The next picture: true when one was completed.
    bool decode_camera_picture();
    const TCameraDecoder& decoder() const { return *decoder_; }
    void detach() { hooks_ = {}; }

    void bt_nextClick();
    void bt_animClick();
    void bt_openClick();
    void atimerTimer();

    TCameraBox* pb_img;
    QLabel* lb_time;
    QPushButton *bt_close, *bt_open, *bt_next, *bt_anim;
    QTimer atimer;

  protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

  private:
    void noted(TCameraNote note);
    void release();

    TViewerGlobals& g_;
    std::shared_ptr<TDataSelection> selection_;
    std::unique_ptr<TStreamRow> row_;
    TBlocketteRun run_;
    THooks hooks_;
    std::unique_ptr<TCameraSource> source_;
    std::unique_ptr<TCameraDecoder> decoder_;
    bool released_ = false, placed_ = false;
};

} // namespace tess

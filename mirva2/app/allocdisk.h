// "Disk Allocation": the small window that stays up while a station's archive
// space is allocated (its status line and progress bar), and the checks and
// the confirmation of the parameters dialog's "Allocate Disk" button that come
// before it. The allocation itself is archive/allocdisk's.
#pragma once

#include <QDialog>
#include <cstdint>

#include "mirva2/archive/allocdisk.h"

class QLabel;
class QProgressBar;

class Tallocdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tallocdlg(QWidget* parent = nullptr);

    // Shows the window (not modal), allocates `megabytes` in the directories
    // of `a`, and hides the window again. True when every file was made.
    bool start_disk_allocation(mirva2::TDiskAllocation& a, uint32_t megabytes);

    // The "Allocate Disk" button: refuses a size beyond the free space of the
    // data directory's file system, asks before erasing an allocated archive,
    // then allocates. True when the allocation was made; `allocated_mb`
    // becomes the requested size then. A failed allocation is reported, and
    // `allocated_mb` becomes 0: the old archive is gone and the new one is
    // incomplete, so nothing counts as allocated until an allocation succeeds.
    bool allocate_disk(mirva2::TDiskAllocation& a, uint32_t requested_mb, uint32_t& allocated_mb);

    bool busy() const { return busy_; }

    QProgressBar* mtr_prog;
    QLabel* lb_status;

  Q_SIGNALS:
    // Each status line as it is shown.
    void status_shown(const QString& text);

  protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    bool busy_ = false;
};

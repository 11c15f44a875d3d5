#include "mirva2/app/allocdisk.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "mirva2/app/uiutil.h"
#include "platform/msgbox.h"

using namespace mirva2;

Tallocdlg::Tallocdlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    // No title-bar buttons: the window goes when the allocation ends.
    setWindowTitle("Disk Allocation");
    setModal(false);
    mtr_prog = named(new QProgressBar, "mtr_prog");
    mtr_prog->setRange(0, 100);
    mtr_prog->setValue(0);
    lb_status = named(new QLabel, "lb_status");
    lb_status->setMinimumWidth(320);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(mtr_prog);
    lay->addWidget(lb_status);
}

void Tallocdlg::closeEvent(QCloseEvent* e) {
    if (busy_)
        e->ignore();
    else
        QDialog::closeEvent(e);
}

void Tallocdlg::keyPressEvent(QKeyEvent* e) {
    // Escape would hide the window in the middle of the allocation.
    if (e->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(e);
}

bool Tallocdlg::start_disk_allocation(TDiskAllocation& a, uint32_t megabytes) {
    TAllocationView view;
    // The window repaints at once rather than through the event loop: no
    // other click of the program can come in while the files are made.
    view.status = [this](const std::string& text) {
        lb_status->setText(qs(text));
        lb_status->repaint();
        Q_EMIT status_shown(lb_status->text());
    };
    view.progress = [this](int percent) {
        mtr_prog->setValue(percent);
        mtr_prog->repaint();
    };
    busy_ = true;
    show();
    const bool ok = mirva2::start_disk_allocation(a, megabytes, view);
    busy_ = false;
    hide();
    return ok;
}

bool Tallocdlg::allocate_disk(TDiskAllocation& a, uint32_t requested_mb, uint32_t& allocated_mb) {
    using platform::message_box;
    using platform::MsgButtons;
    using platform::MsgKind;
    using platform::MsgResult;
    // The space that counts is that of the file system the data files go to.
    const int64_t free_mb = free_megabytes_for(a.data_dir);
    switch (check_disk_request(requested_mb, allocated_mb, free_mb)) {
    case TAllocationCheck::exceeds_free_space:
        message_box("Requested Size exceeds free disk space", MsgKind::information);
        return false;
    case TAllocationCheck::confirm:
        if (message_box("Are you sure you want to allocate disk, it will erase all data?",
                        MsgKind::confirmation, MsgButtons::yes_no) != MsgResult::yes)
            return false;
        break;
    case TAllocationCheck::allocate:
        break;
    }
    if (!start_disk_allocation(a, requested_mb)) {
        allocated_mb = 0;
        message_box(ss(lb_status->text()), MsgKind::error);
        return false;
    }
    allocated_mb = requested_mb;
    return true;
}

// The Messages windows' searches: "Highlight & Find" with the shared phrase
// list and highlight switch, and the Find dialog of one window.
#pragma once

#include <QDialog>
#include <QPointer>

#include "tessival/data/logfind.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class TLogViewer;

namespace tess {
struct TViewerGlobals;
}

class Thighdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Thighdlg(tess::TViewerGlobals& g, QWidget* parent = nullptr);
    // Makes the window the target and shows the dialog (not modal).
    void show_for(TLogViewer* target);
    TLogViewer* target() const { return target_; }
    void fill_phrase_list();

    void bt_addClick();
    void bt_delClick();
    void bt_firstClick();
    void bt_nextClick();
    void ck_highClick();

    QListWidget* clb_search;
    QCheckBox* ck_high;
    QLineEdit* edt_phrase;
    QPushButton *bt_add, *bt_del, *bt_first, *bt_next, *bt_close;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    void phrase_checked();
    tess::TViewerGlobals& g_;
    QPointer<TLogViewer> target_;
    bool filling_ = false;
};

// Find over one Messages window's active tab, downwards.
class Tfinddlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tfinddlg(TLogViewer& viewer);
    void bt_findnextClick();

    QLineEdit* edt_find;
    QCheckBox *ck_case, *ck_word;
    QPushButton *bt_findnext, *bt_cancel;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    TLogViewer& viewer_;
};

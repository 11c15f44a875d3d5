/*
 * Two search windows for the log viewer, neither of them modal. Thighdlg edits the shared phrase
 * list, whose rows match g_.search_phrases index for index, and searches for those phrases;
 * Tfinddlg searches for one typed text. Both start from the active tab's find_position and pass
 * the line found to show_found(), beeping when that fails. Edits to the phrases or the highlight
 * switch mark the settings as changed and repaint the target viewer if there is one.
 */
#include "tessival/app/highdlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "tessival/app/logviewdlg.h"
#include "tessival/app/uiutil.h"
#include "tessival/data/tessglobals.h"

using namespace tess;

Thighdlg::Thighdlg(TViewerGlobals& g, QWidget* parent) : QDialog(parent), g_(g) {
    setObjectName("highdlg");
    setWindowTitle("Highlight & Find");
    setModal(false);
    auto* lay = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel("Search Phrases"));
    clb_search = named(new QListWidget, "clb_search");
    clb_search->setMinimumSize(260, 160);
    left->addWidget(clb_search, 1);
    ck_high = named(new QCheckBox("Highlight Matching Lines"), "ck_high");
    left->addWidget(ck_high);
    lay->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    edt_phrase = named(new QLineEdit, "edt_phrase");
    edt_phrase->setMaxLength(250);
    edt_phrase->setMinimumWidth(200);
    bt_add = named(new QPushButton("Add Phrase ->"), "bt_add");
    bt_del = named(new QPushButton("Delete Phrase"), "bt_del");
    bt_first = named(new QPushButton("Find First"), "bt_first");
    bt_next = named(new QPushButton("Find Next"), "bt_next");
    bt_close = named(new QPushButton("Close"), "bt_close");
    right->addWidget(edt_phrase);
    for (QPushButton* b : {bt_add, bt_del, bt_first, bt_next})
        right->addWidget(b);
    right->addStretch(1);
    right->addWidget(bt_close);
    lay->addLayout(right);
    connect(bt_add, &QPushButton::clicked, this, &Thighdlg::bt_addClick);
    connect(bt_del, &QPushButton::clicked, this, &Thighdlg::bt_delClick);
    connect(bt_first, &QPushButton::clicked, this, &Thighdlg::bt_firstClick);
    connect(bt_next, &QPushButton::clicked, this, &Thighdlg::bt_nextClick);
    connect(bt_close, &QPushButton::clicked, this, &QDialog::hide);
    // The clicked signal comes from the user and not from setChecked(), so loading the box in
    // showEvent() does not mark the settings as changed.
    connect(ck_high, &QCheckBox::clicked, this, &Thighdlg::ck_highClick);
    connect(clb_search, &QListWidget::itemChanged, this, [this] { phrase_checked(); });
}

// The window is shared between viewers: calling this again while it is open switches the target
// and brings it to the front.
void Thighdlg::show_for(TLogViewer* target) {
    target_ = target;
    show();
    raise();
}

void Thighdlg::showEvent(QShowEvent* e) {
    ck_high->setChecked(g_.highlight_on);
    fill_phrase_list();
    QDialog::showEvent(e);
}

void Thighdlg::fill_phrase_list() {
    // Setting a row's flags or check state emits itemChanged. Without this guard phrase_checked()
    // would run on a half-built row: a phrase saved as checked would be overwritten by its new
    // row's still empty box before the line below could read it.
    filling_ = true;
    clb_search->clear();
    for (const TSearchPhrase& p : g_.search_phrases) {
        auto* item = new QListWidgetItem(qs(p.phrase), clb_search);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(p.checked ? Qt::Checked : Qt::Unchecked);
    }
    filling_ = false;
}

// The signal's item is ignored and the state of every row is copied back, which relies on rows and
// phrases having the same order. The double bound keeps the loop inside both lists should their
// lengths differ.
void Thighdlg::phrase_checked() {
    if (filling_) return;
    for (int i = 0; i < clb_search->count() && size_t(i) < g_.search_phrases.size(); ++i)
        g_.search_phrases[size_t(i)].checked = clb_search->item(i)->checkState() == Qt::Checked;
    g_.settings_changed = true;
    if (target_) target_->repaint_lines();
}

void Thighdlg::bt_addClick() {
    const std::string text = ss(edt_phrase->text());
    if (text.empty()) return;
    // A new phrase starts checked. Duplicates are accepted, and the text is cut to 250 bytes.
    g_.search_phrases.push_back({text.substr(0, 250), true});
    g_.settings_changed = true;
    fill_phrase_list();
    if (target_) target_->repaint_lines();
}

void Thighdlg::bt_delClick() {
    for (int i = 0; i < clb_search->count() && size_t(i) < g_.search_phrases.size(); ++i)
        if (clb_search->item(i)->isSelected()) {
            // The return below matters: the erase shifts later phrases down and the refill
            // replaces the rows, so going on with the same index would look at another phrase.
            // With nothing selected the loop ends without a change.
            g_.search_phrases.erase(g_.search_phrases.begin() + i);
            g_.settings_changed = true;
            fill_phrase_list();
            if (target_) target_->repaint_lines();
            return;
        }
}

void Thighdlg::bt_firstClick() {
    if (!target_) return;
    target_->set_find_position(-1);
    bt_nextClick();
}

void Thighdlg::bt_nextClick() {
    if (!target_) return;
    const int32_t at =
        find_phrase_line(target_->tab(target_->active_tab()).cache,
                         target_->tab(target_->active_tab()).find_position, g_.search_phrases);
    if (!target_->show_found(at)) QApplication::beep();
}

void Thighdlg::ck_highClick() {
    g_.highlight_on = ck_high->isChecked();
    g_.settings_changed = true;
    if (target_) target_->repaint_lines();
}

// The viewer is also the Qt parent, so it deletes this dialog with itself and viewer_ needs no
// null check.
Tfinddlg::Tfinddlg(TLogViewer& viewer) : QDialog(&viewer), viewer_(viewer) {
    setObjectName("finddlg");
    setWindowTitle("Find");
    setModal(false);
    auto* lay = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Find what:"));
    edt_find = named(new QLineEdit, "edt_find");
    edt_find->setMinimumWidth(200);
    row->addWidget(edt_find, 1);
    left->addLayout(row);
    ck_word = named(new QCheckBox("Whole word"), "ck_word");
    ck_case = named(new QCheckBox("Match case"), "ck_case");
    left->addWidget(ck_word);
    left->addWidget(ck_case);
    lay->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    bt_findnext = named(new QPushButton("Find Next"), "bt_findnext");
    bt_findnext->setDefault(true);
    bt_cancel = named(new QPushButton("Cancel"), "bt_cancel");
    right->addWidget(bt_findnext);
    right->addWidget(bt_cancel);
    right->addStretch(1);
    lay->addLayout(right);
    connect(bt_findnext, &QPushButton::clicked, this, &Tfinddlg::bt_findnextClick);
    connect(bt_cancel, &QPushButton::clicked, this, &QDialog::hide);
}

void Tfinddlg::showEvent(QShowEvent* e) {
    // Each opening starts the search from the top, while repeated clicks in an open window carry
    // on from the tab's current position.
    viewer_.set_find_position(-1);
    QDialog::showEvent(e);
}

void Tfinddlg::bt_findnextClick() {
    TFindOptions o;
    o.match_case = ck_case->isChecked();
    o.whole_word = ck_word->isChecked();
    const TLogTab& tab = viewer_.tab(viewer_.active_tab());
    const int32_t at = find_text_line(tab.cache, tab.find_position, ss(edt_find->text()), o);
    // A failed search closes the window as well as beeping. Opening it again resets the position,
    // so the next search begins at the top.
    if (!viewer_.show_found(at)) {
        hide();
        QApplication::beep();
    }
}

/*
 * Edits the list of search paths held in the viewer's globals through a modal window. The list
 * widget is only a sorted picture of g_.search_paths: adding, removing and deselecting change the
 * vector first and then rebuild the widget with list_paths(), while a click on a check box writes
 * straight to the matching entry. Nothing is held back until Done, so a change counts from the
 * moment it is made.
 */
#include "tessival/app/srcsrch.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "tessival/app/uiutil.h"
#include "tessival/data/tessglobals.h"

Tsrcsrchdlg::Tsrcsrchdlg(tess::TViewerGlobals& g, QWidget* parent) : QDialog(parent), g_(g) {
    setWindowTitle("Search Paths");
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    auto* group = new QGroupBox("Active Search Paths");
    auto* glay = new QVBoxLayout(group);
    lst_paths = named(new QListWidget, "lst_paths");
    lst_paths->setMinimumSize(460, 200);
    glay->addWidget(lst_paths);
    lb_root = named(new QLabel("Check \"root\" to browse from the root folder"), "lb_root");
    glay->addWidget(lb_root);
    lay->addWidget(group);
    auto* row = new QHBoxLayout;
    ck_root = named(new QCheckBox("root"), "ck_root");
    bt_add = named(new QPushButton("Add Path"), "bt_add");
    bt_remove = named(new QPushButton("Remove Highlighted Pathname"), "bt_remove");
    bt_deselall = named(new QPushButton("Deselect all"), "bt_deselall");
    bt_done = named(new QPushButton("Done"), "bt_done");
    // The casts give the braced list one element type; a QCheckBox* and a QPushButton* alone would
    // not let it be deduced.
    for (QWidget* w : {static_cast<QWidget*>(ck_root), static_cast<QWidget*>(bt_add),
                       static_cast<QWidget*>(bt_remove), static_cast<QWidget*>(bt_deselall),
                       static_cast<QWidget*>(bt_done)})
        row->addWidget(w);
    lay->addLayout(row);
    connect(bt_add, &QPushButton::clicked, this, &Tsrcsrchdlg::bt_addClick);
    connect(bt_remove, &QPushButton::clicked, this, &Tsrcsrchdlg::bt_removeClick);
    connect(bt_deselall, &QPushButton::clicked, this, &Tsrcsrchdlg::bt_deselallClick);
    connect(bt_done, &QPushButton::clicked, this, &QDialog::accept);
    connect(lst_paths, &QListWidget::itemChanged, this, &Tsrcsrchdlg::lst_pathsClickCheck);
    connect(lst_paths, &QListWidget::currentRowChanged, this,
            [this](int row) { bt_remove->setEnabled(row >= 0); });
    choose_folder = [this](const std::string& start) {
        return ss(QFileDialog::getExistingDirectory(this, "Add Path", qs(start)));
    };
}

void Tsrcsrchdlg::show_paths() {
    list_paths("");
    exec();
}

void Tsrcsrchdlg::list_paths(const std::string& highlight) {
    // Filling the list would emit itemChanged and run lst_pathsClickCheck for half-built rows. The
    // block also silences currentRowChanged, which is why the Remove button is set by hand at the
    // end.
    QSignalBlocker block(lst_paths);
    lst_paths->clear();
    // Pointers are sorted, not the entries, so the stored order of the search paths stays as it
    // was.
    std::vector<const tess::TSearchPath*> order;
    for (const tess::TSearchPath& p : g_.search_paths)
        order.push_back(&p);
    std::stable_sort(order.begin(), order.end(),
                     [](auto* a, auto* b) { return a->path < b->path; });
    for (const tess::TSearchPath* p : order) {
        auto* it = new QListWidgetItem(qs(p->path), lst_paths);
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(p->active ? Qt::Checked : Qt::Unchecked);
        if (p->path == highlight) lst_paths->setCurrentItem(it);
    }
    bt_remove->setEnabled(lst_paths->currentRow() >= 0);
}

void Tsrcsrchdlg::lst_pathsClickCheck(QListWidgetItem* item) {
    // Rows are in sorted order and the vector is not, so the entry is found by its text, not by
    // its row number. Entries with equal paths change together.
    const std::string path = ss(item->text());
    for (tess::TSearchPath& p : g_.search_paths)
        if (p.path == path) p.active = item->checkState() == Qt::Checked;
}

void Tsrcsrchdlg::bt_deselallClick() {
    for (tess::TSearchPath& p : g_.search_paths)
        p.active = false;
    const QListWidgetItem* cur = lst_paths->currentItem();
    list_paths(cur ? ss(cur->text()) : "");
}

void Tsrcsrchdlg::bt_removeClick() {
    const QListWidgetItem* cur = lst_paths->currentItem();
    if (!cur) return;
    // The text is copied out because list_paths() deletes the item that cur points to.
    const std::string path = ss(cur->text());
    auto& v = g_.search_paths;
    auto it = std::find_if(v.begin(), v.end(), [&](auto& p) { return p.path == path; });
    if (it != v.end()) v.erase(it);
    list_paths("");
}

void Tsrcsrchdlg::bt_addClick() {
    // The highlighted path's parent, or the root.
    std::string start = "/";
    const QListWidgetItem* cur = lst_paths->currentItem();
    if (!ck_root->isChecked() && cur) {
        const QString path = cur->text();
        // "/data/seis" has its last slash at 5 and starts the browser in "/data"; "/data" has it
        // at 0 and keeps the start "/".
        const qsizetype slash = path.lastIndexOf('/');
        if (slash > 0) start = ss(path.left(slash));
    } else if (!ck_root->isChecked()) {
        start.clear();
    }
    std::string chosen = choose_folder ? choose_folder(start) : std::string();
    // Trailing slashes go, so "/data/" is stored as "/data"; the length test keeps a lone "/" from
    // becoming empty.
    while (chosen.size() > 1 && chosen.back() == '/')
        chosen.pop_back();
    if (chosen.empty()) return;
    // The first path added to an empty list starts inactive.
    g_.search_paths.push_back({chosen, !g_.search_paths.empty()});
    list_paths(chosen);
}

/*
 * Runs the dialog in which DataSets are listed, checked, inspected and deleted. Each check mark
 * exists in three places: the list widget, lines_, and the DataSet nodes in g_. The user changes
 * the widget, take_checks() copies it to lines_, and select_datasets() or a change of order
 * carries it on to the nodes. Row k of lst_ds has to stand for lines_[k], so both are rebuilt
 * together. Code that changes lines_ must write the boxes before it calls count(), which starts by
 * reading them back.
 */
#include "tessival/app/IndexFile.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/msgbox.h"
#include "tessival/app/delds.h"
#include "tessival/app/uiutil.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/tessglobals.h"

using namespace tess;

// Builds the controls and connects them; the list stays empty until select_datasets() fills it. g
// and deldsdlg are kept by reference and must outlive the dialog.
Tindexdlg::Tindexdlg(TViewerGlobals& g, Tdeldsdlg& deldsdlg, QWidget* parent)
    : QDialog(parent), g_(g), deldsdlg_(deldsdlg) {
    setWindowTitle("Select Dataset");
    setModal(true);
    // A fixed-width font keeps the columns of the text lines aligned.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto* lay = new QGridLayout(this);
    lst_ds = named(new QListWidget, "lst_ds");
    lst_ds->setFont(fixed);
    lst_ds->setMinimumSize(760, 260);
    lay->addWidget(lst_ds, 0, 0, 1, 2);
    lb_count = named(new QLabel("0 selected"), "lb_count");
    lay->addWidget(lb_count, 1, 0);

    auto* orders = new QGroupBox("Order");
    auto* olay = new QVBoxLayout(orders);
    rg_order = new QButtonGroup(this);
    int id = 0;
    // The buttons get the ids 0 to 6 in table order, and order() casts the id straight to
    // TDataSetOrder. Moving a row here would make its button select a different order.
    for (auto [w, text, name] :
         {std::tuple{&rb_name, "Name", "rb_name"}, std::tuple{&rb_station, "Station", "rb_station"},
          std::tuple{&rb_created, "DataSet Creation Date", "rb_created"},
          std::tuple{&rb_start, "Data Starting Time", "rb_start"},
          std::tuple{&rb_end, "Data Ending Time", "rb_end"},
          std::tuple{&rb_note, "Description (Note)", "rb_note"},
          std::tuple{&rb_checked, "Checked", "rb_checked"}}) {
        *w = named(new QRadioButton(text), name);
        rg_order->addButton(*w, id++);
        olay->addWidget(*w);
    }
    rb_name->setChecked(true);
    lay->addWidget(orders, 0, 2);

    lb_files = named(new QLabel("MiniSeed Data Files"), "lb_files");
    lst_files = named(new QListWidget, "lst_files");
    lb_spans = named(new QLabel("Channel Time Spans"), "lb_spans");
    lst_spans = named(new QListWidget, "lst_spans");
    lst_spans->setFont(fixed);
    lay->addWidget(lb_files, 2, 0);
    lay->addWidget(lb_spans, 2, 1);
    lay->addWidget(lst_files, 3, 0);
    lay->addWidget(lst_spans, 3, 1);

    auto* group = new QGroupBox("Select group (pattern matches may use *,?)");
    auto* glay = new QGridLayout(group);
    rg_group = new QButtonGroup(this);
    id = 0;
    // The ids 0 to 2 are pattern matches, cast to TGroupMatch later, and 3 and 4 are the two
    // counts. rg_groupClick() and group_select() rely on these numbers. After the loop id is 5,
    // the grid row for the two buttons.
    for (auto [rb, text, rname, edt, ename, max] :
         {std::tuple{&rb_matchname, "match dataset name", "rb_matchname", &edt_matchname,
                     "edt_matchname", 20},
          std::tuple{&rb_matchnet, "match net-station ", "rb_matchnet", &edt_matchnet,
                     "edt_matchnet", 8},
          std::tuple{&rb_matchdesc, "match description", "rb_matchdesc", &edt_matchdesc,
                     "edt_matchdesc", 27},
          std::tuple{&rb_countfirst, "count starting with first ", "rb_countfirst", &edt_first,
                     "edt_first", 4},
          std::tuple{&rb_countnext, "count starting with next", "rb_countnext", &edt_next,
                     "edt_next", 4}}) {
        *rb = named(new QRadioButton(text), rname);
        *edt = named(new QLineEdit, ename);
        (*edt)->setMaxLength(max);
        rg_group->addButton(*rb, id);
        glay->addWidget(*rb, id, 0);
        glay->addWidget(*edt, id, 1);
        ++id;
    }
    edt_first->setText("20");
    edt_next->setText("20");
    // One button has to be checked from the start: group_select() uses the checked id as an array
    // index, and it would be -1 with none checked.
    rb_matchname->setChecked(true);
    bt_selmatch = named(new QPushButton("Select Matches or Count"), "bt_selmatch");
    bt_deselmatch = named(new QPushButton("Deselect Matches"), "bt_deselmatch");
    glay->addWidget(bt_selmatch, id, 0);
    glay->addWidget(bt_deselmatch, id, 1);
    lay->addWidget(group, 3, 2);

    auto* row = new QHBoxLayout;
    bt_selall = named(new QPushButton("Select All"), "bt_selall");
    bt_deselall = named(new QPushButton("Deselect All"), "bt_deselall");
    bt_delete = named(new QPushButton("DELETE Selected DataSets"), "bt_delete");
    ck_noconfirm = named(new QCheckBox("don't ask to confirm deletion"), "ck_noconfirm");
    bt_done = named(new QPushButton("Done"), "bt_done");
    for (QWidget* w : {static_cast<QWidget*>(bt_selall), static_cast<QWidget*>(bt_deselall),
                       static_cast<QWidget*>(bt_delete), static_cast<QWidget*>(ck_noconfirm),
                       static_cast<QWidget*>(bt_done)})
        row->addWidget(w);
    lay->addLayout(row, 4, 0, 1, 3);

    connect(rg_order, &QButtonGroup::idClicked, this, [this](int) { rg_orderClick(); });
    connect(rg_group, &QButtonGroup::idClicked, this, [this](int) { rg_groupClick(); });
    connect(lst_ds, &QListWidget::itemChanged, this, &Tindexdlg::lst_dsClickCheck);
    connect(lst_ds, &QListWidget::currentRowChanged, this, &Tindexdlg::lst_dsChange);
    connect(bt_selall, &QPushButton::clicked, this, &Tindexdlg::bt_selallClick);
    connect(bt_deselall, &QPushButton::clicked, this, &Tindexdlg::bt_deselallClick);
    connect(bt_delete, &QPushButton::clicked, this, &Tindexdlg::bt_deleteClick);
    connect(bt_selmatch, &QPushButton::clicked, this, &Tindexdlg::bt_selmatchClick);
    connect(bt_deselmatch, &QPushButton::clicked, this, &Tindexdlg::bt_deselmatchClick);
    connect(bt_done, &QPushButton::clicked, this, &Tindexdlg::bt_doneClick);
    // The detail lists show; a click there highlights nothing.
    for (QListWidget* l : {lst_files, lst_spans})
        connect(l, &QListWidget::itemClicked, l, [l] { l->clearSelection(); });
    // idClicked comes only from clicks, not from setChecked(), so the enabled state of the edits
    // is set up by hand.
    rg_groupClick();
}

// The id is -1 when no button is checked; that and other ids outside 0 to 6 fall back to Checked.
TDataSetOrder Tindexdlg::order() const {
    const int id = rg_order->checkedId();
    return id >= 0 && id <= 6 ? TDataSetOrder(id) : TDataSetOrder::Checked;
}

// With an empty name the dialog is shown and the user chooses. With a name it is not shown, and
// the checks the listing made for that name are applied directly.
void Tindexdlg::select_datasets(const std::string& name) {
    free_dataset_bodies(g_);
    scan_dataset_directory(g_);
    edt_first->setText(qs(g_.datasetsel_chunk));
    edt_next->setText(qs(g_.datasetsel_chunk));
    list_datasets(name);
    if (name.empty()) exec();
    // The result of exec() is not looked at, so leaving with Escape applies the checks just as
    // Done does.
    take_checks();
    for (TDataSetLine& l : lines_)
        if (l.node) l.node->checked = l.checked;
    g_.datasetsel_chunk = ss(edt_first->text());
    apply_dataset_selection(g_);
    // The callback is optional and may be unset.
    if (g_.update_title) g_.update_title();
}

// Rebuilds lines_ and the widget, then shows the details of the first checked DataSet. The name is
// remembered so that a new order or a deletion can list again with the same one.
void Tindexdlg::list_datasets(const std::string& name) {
    check_name_ = name;
    lines_ = tess::list_datasets(g_, order(), name);
    show_lines();
    int first = -1;
    for (size_t k = 0; k < lines_.size() && first < 0; ++k)
        if (lines_[k].checked) first = int(k);
    if (first >= 0) lst_ds->scrollToItem(lst_ds->item(first), QAbstractItemView::PositionAtTop);
    count(false);
    lst_files->clear();
    lst_spans->clear();
    lb_files->setText("MiniSeed Data Files");
    lb_spans->setText("Channel Time Spans");
    // show_details() skips the row it showed last. After a new listing the same row number may be
    // another DataSet, so the memory is cleared.
    details_row_ = -1;
    if (first >= 0) show_details(first);
}

void Tindexdlg::show_lines() {
    // Clearing and filling the list would otherwise emit itemChanged and currentRowChanged, and
    // their slots would run while the list is only partly filled.
    QSignalBlocker block(lst_ds);
    lst_ds->clear();
    for (const TDataSetLine& l : lines_) {
        auto* it = new QListWidgetItem(qs(dataset_line_text(*l.node)), lst_ds);
        Qt::ItemFlags f = it->flags() | Qt::ItemIsUserCheckable;
        // A row that is not enabled still appears, but the user cannot check it.
        if (!l.enabled) f &= ~Qt::ItemIsEnabled;
        it->setFlags(f);
        it->setCheckState(l.checked ? Qt::Checked : Qt::Unchecked);
    }
}

void Tindexdlg::take_checks() {
    for (int k = 0; k < lst_ds->count() && size_t(k) < lines_.size(); ++k)
        lines_[size_t(k)].checked = lst_ds->item(k)->checkState() == Qt::Checked;
}

// Brings the boxes, the number shown and the delete button into line after a change of checks.
// With scroll set, the first checked row moves to the top.
void Tindexdlg::count(bool scroll) {
    take_checks();
    const TCheckCount c = count_checked(lines_);
    {
        // The boxes are written again from lines_ as it stands after count_checked(). Without the
        // blocker each changed box would emit itemChanged, whose slot calls count() again.
        QSignalBlocker block(lst_ds);
        for (int k = 0; k < lst_ds->count(); ++k)
            lst_ds->item(k)->setCheckState(lines_[size_t(k)].checked ? Qt::Checked : Qt::Unchecked);
    }
    if (c.too_many)
        platform::message_box("Too many datasets selected", platform::MsgKind::information);
    lb_count->setText(QString::number(c.count) + " selected");
    if (scroll && c.first_checked >= 0)
        lst_ds->scrollToItem(lst_ds->item(c.first_checked), QAbstractItemView::PositionAtTop);
    bt_delete->setEnabled(c.count > 0);
}

// Ignores a row outside the list, such as the -1 Qt reports when there is no current row, and the
// row already shown.
void Tindexdlg::show_details(int row) {
    if (row < 0 || size_t(row) >= lines_.size() || row == details_row_) return;
    details_row_ = row;
    const TDataSetDetails d = dataset_details(g_, *lines_[size_t(row)].node);
    lst_files->clear();
    lst_spans->clear();
    lb_files->setText(qs(d.files_caption));
    lb_spans->setText(qs(d.spans_caption));
    // The captions are set even for an invalid DataSet; its file list stays empty.
    if (!d.valid) {
        lst_spans->addItem("Invalid DataSet");
        return;
    }
    for (const std::string& f : d.files)
        lst_files->addItem(qs(f));
    for (const std::string& s : d.spans)
        lst_spans->addItem(qs(s));
}

void Tindexdlg::rg_orderClick() {
    // The new listing replaces lines_, so the checks are first saved in the nodes, which outlast
    // it.
    take_checks();
    for (TDataSetLine& l : lines_)
        if (l.node) l.node->checked = l.checked;
    list_datasets(check_name_);
}

void Tindexdlg::lst_dsClickCheck(QListWidgetItem*) {
    count(false);
}

void Tindexdlg::lst_dsChange(int row) {
    show_details(row);
}

void Tindexdlg::bt_selallClick() {
    // The first DataSets in the order of the DataSet list, not the display's.
    int n = 0;
    // Counting follows dataset_list, so which DataSets fall under the limit does not depend on the
    // chosen display order. list_line leads from a node to its row; nodes without a valid row are
    // skipped.
    for (const TDataSetNode& node : g_.dataset_list) {
        if (node.list_line < 0 || size_t(node.list_line) >= lines_.size()) continue;
        TDataSetLine& l = lines_[size_t(node.list_line)];
        // Once the limit is reached, the remaining rows are unchecked, even those the user had
        // checked before.
        l.checked = l.enabled && n < kMaxCheckedDataSets;
        if (l.checked) ++n;
    }
    QSignalBlocker block(lst_ds);
    for (int k = 0; k < lst_ds->count(); ++k)
        lst_ds->item(k)->setCheckState(lines_[size_t(k)].checked ? Qt::Checked : Qt::Unchecked);
    block.unblock();
    count(false);
}

void Tindexdlg::bt_deselallClick() {
    {
        // Blocked so that count() runs once at the end and not for each row. The boxes are cleared
        // directly, and count() carries that over to lines_.
        QSignalBlocker block(lst_ds);
        for (int k = 0; k < lst_ds->count(); ++k)
            lst_ds->item(k)->setCheckState(Qt::Unchecked);
    }
    count(true);
}

void Tindexdlg::rg_groupClick() {
    const int id = rg_group->checkedId();
    QLineEdit* edits[] = {edt_matchname, edt_matchnet, edt_matchdesc, edt_first, edt_next};
    for (int k = 0; k < 5; ++k)
        edits[k]->setEnabled(k == id);
    // Deselecting works by pattern only, so the button is off for the two counts.
    bt_deselmatch->setEnabled(id <= 2);
}

// Pattern choices add or remove checks on the matching rows and leave the others alone. The counts
// replace the whole selection with a block of rows.
void Tindexdlg::group_select(bool check) {
    take_checks();
    const int id = rg_group->checkedId();
    // Rows that are not enabled keep their state even when the pattern matches.
    auto set = [&](size_t k, bool on) {
        if (lines_[k].enabled) lines_[k].checked = on;
    };
    if (id <= 2) {
        const QLineEdit* edits[] = {edt_matchname, edt_matchnet, edt_matchdesc};
        const std::string pattern = ss(edits[id]->text());
        for (size_t k = 0; k < lines_.size(); ++k)
            if (group_matches(*lines_[k].node, TGroupMatch(id), pattern)) set(k, check);
    } else if (check) {
        bool number = false;
        const int n = (id == 3 ? edt_first : edt_next)->text().toInt(&number);
        // An empty, non-numeric or out-of-range count leaves the checks as they were, whereas 0 is
        // accepted and clears them.
        if (!number || n < 0 || n > 5000) return;
        size_t from = 0;
        // The next block starts behind the last checked row, which must be found before the checks
        // are cleared. With rows 0 to 19 checked and a count of 20, from is 20 and rows 20 to 39
        // are checked, provided they are enabled.
        if (id == 4) {
            for (size_t k = 0; k < lines_.size(); ++k)
                if (lines_[k].checked) from = k + 1;
        }
        for (TDataSetLine& l : lines_)
            l.checked = false;
        int done = 0;
        // Rows that are not enabled do not use up the count, so the block may reach further down
        // than n rows.
        for (size_t k = from; k < lines_.size() && done < n; ++k) {
            if (!lines_[k].enabled) continue;
            lines_[k].checked = true;
            ++done;
        }
        // When the last row was already checked, from equals the number of rows: nothing is
        // checked any more and there is no row to scroll to.
        if (size_t(from) < lines_.size())
            lst_ds->scrollToItem(lst_ds->item(int(from)), QAbstractItemView::PositionAtTop);
    }
    {
        QSignalBlocker block(lst_ds);
        for (int k = 0; k < lst_ds->count(); ++k)
            lst_ds->item(k)->setCheckState(lines_[size_t(k)].checked ? Qt::Checked : Qt::Unchecked);
    }
    // The counts have already scrolled to the start of their block, so only pattern matches scroll
    // here.
    count(id <= 2);
}

void Tindexdlg::bt_selmatchClick() {
    group_select(true);
}

void Tindexdlg::bt_deselmatchClick() {
    group_select(false);
}

// Deletes the checked DataSets one after the other, in the order of dataset_list.
void Tindexdlg::bt_deleteClick() {
    take_checks();
    // The DataSets are collected first, so the list is not being walked while they are deleted.
    std::vector<TDataSetNode*> doomed;
    for (TDataSetNode& n : g_.dataset_list)
        if (n.list_line >= 0 && size_t(n.list_line) < lines_.size() &&
            lines_[size_t(n.list_line)].checked)
            doomed.push_back(&n);
    const bool ask = !ck_noconfirm->isChecked();
    bool any = false;
    for (TDataSetNode* n : doomed) {
        if (g_.expert_delete) {
            // A refusal here skips only this DataSet and the loop goes on with the next. In the
            // plain branch below, an answer other than yes ends the whole run, though DataSets
            // deleted before it stay deleted.
            if (!deldsdlg_.confirm_delete_dataset(*n, !ask)) continue;
        } else {
            if (ask &&
                platform::message_box("Are you sure you want to delete DataSet " + n->file_name,
                                      platform::MsgKind::confirmation,
                                      platform::MsgButtons::yes_no) != platform::MsgResult::yes)
                break;
            add_log_line(g_, delete_dataset(g_, *n, {}));
        }
        any = true;
    }
    if (any) {
        // The lines point to nodes that have just been deleted, so they are dropped before listing
        // again. If nothing was deleted, the list and its checks stay untouched.
        lines_.clear();
        list_datasets(check_name_);
    }
}

// Ends exec() in select_datasets(), which then takes over the checks.
void Tindexdlg::bt_doneClick() {
    accept();
}

/*
 * Makes a multi-selection list that carries its own pop-up menu. The menu's actions are also
 * attached to the list, so their shortcuts, set only for lists with "Clear", work while the menu
 * is closed.
 */
#include "brannox/maint/resultlist.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>

#include "brannox/app/uiutil.h"

namespace {

// Lines are taken in row order, whatever order they were selected in, and the last one ends with
// CR LF too. With nothing selected the clipboard text becomes empty.
void copy_selected(QListWidget* list) {
    QString text;
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* it = list->item(i);
        if (!it->isSelected()) continue;
        text += it->text() + "\r\n";
        it->setSelected(false);
    }
    QApplication::clipboard()->setText(text);
}

} // namespace

QListWidget* make_result_list(const char* name, bool with_clear) {
    auto* list = named(new QListWidget, name);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* menu = new QMenu(list);
    QAction* copy = menu->addAction("Copy Text");
    copy->setObjectName("copy_text");
    QAction* all = menu->addAction("Select All");
    all->setObjectName("select_all");
    QObject::connect(copy, &QAction::triggered, list, [list] { copy_selected(list); });
    QObject::connect(all, &QAction::triggered, list, [list] { list->selectAll(); });
    if (with_clear) {
        QAction* clear = menu->addAction("Clear");
        clear->setObjectName("clear_results");
        copy->setShortcut(QKeySequence("Ctrl+C"));
        all->setShortcut(QKeySequence("Ctrl+A"));
        clear->setShortcut(QKeySequence("Ctrl+X"));
        QObject::connect(clear, &QAction::triggered, list, [list] { list->clear(); });
    }
    for (QAction* a : menu->actions()) {
        // Limits a shortcut to the list that has the focus, so two lists in one window do not
        // compete for Ctrl+C.
        a->setShortcutContext(Qt::WidgetShortcut);
        list->addAction(a);
    }
    QObject::connect(
        list, &QListWidget::customContextMenuRequested, list,
        [list, menu](const QPoint& p) { menu->popup(list->viewport()->mapToGlobal(p)); });
    return list;
}

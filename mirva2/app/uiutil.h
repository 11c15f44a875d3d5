// Small helpers Mirva2's windows share: the naming and text helpers of
// every window, and the pages' colours.
#pragma once

#include <QColor>
#include <QString>
#include <QTableWidget>
#include <QWidget>
#include <string>

#include "mirva2/core/statustab.h"
#include "platform/qt/uiutil.h"

using platform::named;
using platform::qs;
using platform::ss;

// The colours the pages use.
inline QColor colour_of(TColour c) {
    switch (c) {
    case TColour::btn_face:
        return QColor(240, 240, 240);
    case TColour::red:
        return QColor(255, 0, 0);
    case TColour::lime:
        return QColor(0, 255, 0);
    case TColour::yellow:
        return QColor(255, 255, 0);
    case TColour::grey:
        return QColor(128, 128, 128);
    case TColour::maroon:
        return QColor(128, 0, 0);
    case TColour::black:
        return QColor(0, 0, 0);
    case TColour::white:
        return QColor(255, 255, 255);
    case TColour::inactive_caption:
        return QColor(191, 205, 219);
    }
    return {};
}

// The grids are filled again on every refresh of their page; a cell or a row
// count set to what it already holds still repaints the grid, so each is set
// only when it differs.
inline void set_cell_text(QTableWidget* g, int row, int column, const QString& text) {
    if (QTableWidgetItem* item = g->item(row, column)) {
        if (item->text() != text) item->setText(text);
    } else {
        g->setItem(row, column, new QTableWidgetItem(text));
    }
}

inline void set_grid_rows(QTableWidget* g, int rows) {
    if (g->rowCount() != rows) g->setRowCount(rows);
}

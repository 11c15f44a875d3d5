// A log viewer's lines as its tab stores them and as its list shows them.
#pragma once

#include <QTreeView>
#include <string>
#include <vector>

#include "tessival/app/logviewdlg.h"

inline std::vector<std::string> lines_of(const TLogViewer& w, int tab = 0) {
    std::vector<std::string> out;
    const tess::TListCache& c = w.tab(tab).cache;
    for (uint32_t i = 0; i < c.count; ++i)
        out.emplace_back(c.line(i));
    return out;
}

inline std::vector<std::string> shown_lines(const TLogViewer& w) {
    std::vector<std::string> out;
    const QAbstractItemModel* m = w.list->model();
    for (int r = 0; r < m->rowCount(); ++r)
        out.push_back(m->index(r, 0).data().toString().toStdString());
    return out;
}

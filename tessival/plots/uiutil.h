// Small helpers of the plots' windows.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <string>

#include "platform/qt/qtplatform.h"

namespace tess {

inline QString qs(const std::string& s) {
    return platform::ui_text(s);
}
inline std::string ss(const QString& s) {
    return platform::file_text(s);
}

// Names a control after its member; controls whose text does not name them
// (edits, lists, grids, labels of values) also get it as accessible name.
template <class W> W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    if (!qobject_cast<QAbstractButton*>(w)) w->setAccessibleName(QString::fromLatin1(name));
    return w;
}

} // namespace tess

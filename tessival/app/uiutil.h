// Small helpers Tessival's windows share.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <string>

#include "platform/qt/qtplatform.h"

inline QString qs(const std::string& s) {
    return platform::ui_text(s);
}
inline std::string ss(const QString& s) {
    return platform::file_text(s);
}

// Names a control after its member. Controls whose text does not name them
// (edits, lists, values) also get it as their accessible name; a button is
// found by its caption.
template <class W> W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    if (!qobject_cast<QAbstractButton*>(w)) w->setAccessibleName(QString::fromLatin1(name));
    return w;
}

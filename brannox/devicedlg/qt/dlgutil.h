// Small helpers the device dialogs share.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <string>

#include "platform/qt/qtplatform.h"

namespace devdlg {

inline QString qs(const std::string& s) {
    return platform::ui_text(s);
}
inline std::string ss(const QString& s) {
    return platform::file_text(s);
}

// Names a control after its member; a control whose text does not name it
// (edits, sliders, labels of values) also gets it as its accessible name.
template <class W> W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    if (!qobject_cast<QAbstractButton*>(w)) w->setAccessibleName(QString::fromLatin1(name));
    return w;
}

template <class W> W* named(W* w, const std::string& name) {
    return named(w, name.c_str());
}

} // namespace devdlg

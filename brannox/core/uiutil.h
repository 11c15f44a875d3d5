// Small helpers the shell's windows share.
#pragma once

#include <QString>
#include <QWidget>
#include <string>

#include "qtplatform.h"

inline QString qs(const std::string& s) { return platform::ui_text(s); }
inline std::string ss(const QString& s) { return platform::file_text(s); }

// Names a control after its member, for lookups and the accessibility tree.
template <class W> W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    w->setAccessibleName(QString::fromLatin1(name));
    return w;
}

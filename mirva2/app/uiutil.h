// Small helpers Mirva2's windows share.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>
#include <string>

#include "core/statustab.h"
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

// The windows' small helpers: texts between the programs' single-byte
// strings and Qt, and naming a control so that the tests and the
// accessibility bus find it.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <string>

namespace platform {

// A file's or the wire's text for a window, and back (see ui_text).
QString qs(const std::string& s);
std::string ss(const QString& s);

// Names a control after its member. A control whose text does not name it
// (edits, lists, values, a button without a caption such as an arrow) also
// gets the name as its accessible name; a button is found by its caption,
// and so is any control whose caller says its text names it.
template <class W> W* named(W* w, const QString& name, bool text_names_it = false) {
    w->setObjectName(name);
    const auto* button = qobject_cast<const QAbstractButton*>(w);
    if (!text_names_it && (!button || button->text().isEmpty())) w->setAccessibleName(name);
    return w;
}
template <class W> W* named(W* w, const char* name, bool text_names_it = false) {
    return named(w, QString::fromLatin1(name), text_names_it);
}
template <class W> W* named(W* w, const std::string& name, bool text_names_it = false) {
    return named(w, name.c_str(), text_names_it);
}

} // namespace platform

#include "tests/qt_support/a11y_walk.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>

namespace qtsupport {

namespace {

// The roles a person operates; labels, panes and groups are named by what
// they hold. A tab bar too: Qt names it by its current tab, whatever its
// accessible name, and each tab by its text.
bool is_control(QAccessible::Role r) {
    switch (r) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ScrollBar:
    case QAccessible::Dial:
    case QAccessible::ProgressBar:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropGrid:
    case QAccessible::HotkeyField:
        return true;
    default:
        return false;
    }
}

// A widget Qt makes inside one of its own: the owner carries the name.
bool built_by_qt(const QWidget* w) {
    if (w->objectName().startsWith(QLatin1String("qt_"))) return true;
    // A combo box's list lives in a popup of its own.
    if (w->window()->windowType() == Qt::Popup) return true;
    const QWidget* p = w->parentWidget();
    if (!p) return false;
    return p->objectName().startsWith(QLatin1String("qt_scrollarea_")) ||
           qobject_cast<const QComboBox*>(p) || qobject_cast<const QAbstractSpinBox*>(p);
}

// Qt lends a control without a name of its own the title of the group box
// it sits in; two arrows of one group are then told apart by nothing.
bool has_own_name(QAccessibleInterface* a, const QWidget* w) {
    const QString name = a->text(QAccessible::Name).trimmed();
    if (name.isEmpty()) return false;
    if (!w->accessibleName().isEmpty()) return true;
    const auto* group = qobject_cast<const QGroupBox*>(w->parentWidget());
    return !group || name != group->title().remove(QLatin1Char('&')).trimmed();
}

QString label_of(const QWidget* w) {
    if (!w->objectName().isEmpty()) return w->objectName();
    // An unnamed widget is told by its class and the nearest named ancestor.
    QString where;
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (!p->objectName().isEmpty()) {
            where = " in " + p->objectName();
            break;
        }
    return QString::fromLatin1(w->metaObject()->className()) + where;
}

QString role_text(QAccessible::Role r) {
    switch (r) {
    case QAccessible::PushButton:
        return "button";
    case QAccessible::CheckBox:
        return "check box";
    case QAccessible::RadioButton:
        return "radio button";
    case QAccessible::ComboBox:
        return "combo box";
    case QAccessible::EditableText:
        return "text";
    case QAccessible::SpinBox:
        return "spin box";
    case QAccessible::Slider:
        return "slider";
    case QAccessible::ScrollBar:
        return "scroll bar";
    case QAccessible::ProgressBar:
        return "progress bar";
    case QAccessible::List:
        return "list";
    case QAccessible::Table:
        return "table";
    case QAccessible::Tree:
        return "tree";
    case QAccessible::PageTabList:
        return "page tab list";
    default:
        return QString::number(int(r));
    }
}

void walk(QAccessibleInterface* a, const QWidget* parent_widget, const QString& window,
          std::vector<std::string>& out, int depth) {
    if (!a || !a->isValid() || depth > 64) return;
    auto* w = qobject_cast<QWidget*>(a->object());
    // Items of lists, tables and tab bars are their view's; only widgets count.
    if (w && w != parent_widget && !built_by_qt(w) && is_control(a->role()) && !has_own_name(a, w))
        out.push_back(
            (window + " > " + label_of(w) + " (" + role_text(a->role()) + ")").toStdString());
    const QWidget* here = w ? w : parent_widget;
    for (int i = 0; i < a->childCount(); ++i) {
        QAccessibleInterface* c = a->child(i);
        // A window opened from this one is walked as its own window.
        if (auto* cw = c ? qobject_cast<QWidget*>(c->object()) : nullptr;
            cw && cw != here && cw->isWindow())
            continue;
        walk(c, here, window, out, depth + 1);
    }
}

} // namespace

std::vector<std::string> unnamed_controls(QWidget* window) {
    std::vector<std::string> out;
    const QString name = QString::fromLatin1(window->metaObject()->className());
    walk(QAccessible::queryAccessibleInterface(window), nullptr, name, out, 0);
    return out;
}

std::vector<std::string> unnamed_controls_of_all_windows() {
    std::vector<std::string> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Menus, combo-box lists and tips are Qt's passing windows, named by
        // their items or by the control that opens them.
        if (w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip) continue;
        auto more = unnamed_controls(w);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

std::string unnamed_controls_text() {
    std::string text;
    for (const auto& u : unnamed_controls_of_all_windows())
        text += u + "\n";
    return text;
}

} // namespace qtsupport

/*
 * Finds controls that a shown window displays smaller than they need. controls_not_shown lets
 * pending layout work finish and checks the window as it stands, then turns each visible tab
 * widget through its selectable pages and checks after each turn. A shared set keeps a control
 * from being checked twice. The call processes events and switches pages as it works, so handlers
 * tied to either can run meanwhile.
 */
#include "platform/qt/layoutcheck.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <set>

namespace platform {

namespace {

bool is_control(const QWidget* w) {
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w);
}

// A part of another control (a combo box's edit, a list's scroll bars, a
// tab bar's arrows) is that control's business.
bool inside_control(const QWidget* w, const QWidget* window) {
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (is_control(p) || qobject_cast<const QTabBar*>(p)) return true;
    // A tab bar's scroll arrows and the like are its own children.
    return qobject_cast<const QTabBar*>(w->parentWidget()) != nullptr;
}

std::string describe(const QWidget* w) {
    std::string d = w->objectName().toStdString();
    if (d.empty()) {
        d = w->metaObject()->className();
        if (auto* b = qobject_cast<const QAbstractButton*>(w))
            d += " \"" + b->text().toStdString() + "\"";
    }
    return d;
}

// Activating one layout can resize children whose own layouts then post new events, so a single
// round may not be enough.
void settle(QWidget* window) {
    // Layouts run on posted events: let them all run.
    for (int k = 0; k < 3; ++k) {
        if (window->layout()) window->layout()->activate();
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

void check_shown(QWidget* window, const std::string& page, std::set<const QWidget*>& seen,
                 std::vector<std::string>& out) {
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Controls on a tab page not chosen now are invisible and skipped before they enter
        // `seen`, so they are still checked when their page comes up.
        if (!is_control(w) || inside_control(w, window) || !w->isVisible()) continue;
        if (w->window() != window) continue; // a window of its own
        if (!seen.insert(w).second) continue;
        // The visible region leaves out what parents cut off, so a control pushed outside its
        // parent comes out empty.
        const QRect r = w->visibleRegion().boundingRect();
        // A maximum size below the hint wins: a button with a hint of 60 and a maximum of 20 needs
        // only 20. Without a valid hint the size is negative, and the tests below look only for an
        // empty region.
        const QSize need = w->minimumSizeHint().boundedTo(w->maximumSize());
        const bool cut = r.isEmpty() || (need.width() > 0 && r.width() < need.width()) ||
                         (need.height() > 0 && r.height() < need.height());
        if (!cut) continue;
        out.push_back(describe(w) + (page.empty() ? "" : " on page \"" + page + "\"") + ": shown " +
                      std::to_string(r.width()) + "x" + std::to_string(r.height()) + ", needs " +
                      std::to_string(need.width()) + "x" + std::to_string(need.height()));
    }
}

} // namespace

std::vector<std::string> controls_not_shown(QWidget* window) {
    std::vector<std::string> out;
    std::set<const QWidget*> seen;
    settle(window);
    check_shown(window, "", seen, out);
    for (QTabWidget* tabs : window->findChildren<QTabWidget*>()) {
        if (tabs->window() != window || !tabs->isVisible()) continue;
        const int current = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->isTabVisible(i) || !tabs->isTabEnabled(i)) continue;
            tabs->setCurrentIndex(i);
            settle(window);
            check_shown(window, tabs->tabText(i).toStdString(), seen, out);
        }
        // The page is put back before the next tab widget is tried, so each one is met with the
        // others as they were.
        tabs->setCurrentIndex(current);
        settle(window);
    }
    return out;
}

} // namespace platform

/*
 * Holds the common life of a status window. show_status runs prepare, show and the poll request,
 * while the show and hide events do the first caption and placement, the hook for every showing
 * and the menu check mark. Because that work hangs on the events, the check mark also follows an
 * OK button that merely calls hide.
 */
#include "brannox/status/statfamily.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>

#include "brannox/app/uiutil.h"
#include "platform/screenplace.h"

namespace {

// An unknown class name gets a record of empty texts that asks for no poll. That record is static,
// so the reference kept in member_ stays valid.
const TStatusMember& member_of(const char* klass) {
    const TStatusMember* m = status_member(klass);
    static const TStatusMember kNone{"", "", "", "", false};
    return m ? *m : kNone;
}

std::vector<platform::TRect> monitors() {
    std::vector<platform::TRect> v;
    for (QScreen* sc : QGuiApplication::screens()) {
        const QRect r = sc->availableGeometry();
        v.push_back(platform::TRect{r.left(), r.top(), r.width(), r.height()});
    }
    return v;
}

} // namespace

void show_value(QLabel* label, const std::string& text) {
    const QString t = qs(text);
    // The datalogger's texts are shown as they stand, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(t);
    label->setAccessibleDescription(t);
}

TStatusWindow::TStatusWindow(TStatusEnv& env, const char* klass, const char* design_caption,
                             QWidget* parent)
    : QDialog(parent), env_(env), member_(member_of(klass)) {
    setObjectName(klass);
    setWindowTitle(design_caption);
    setModal(false);
}

void TStatusWindow::show_status() {
    if (isVisible()) return;
    prepare();
    show();
    if (member_.forces_poll) env_.s.status_poll_counter = 1000;
}

void TStatusWindow::toggle() {
    if (isVisible())
        hide();
    else
        show_status();
}

QString TStatusWindow::first_caption() const {
    return qs(env_.s.window_caption_prefix + member_.caption);
}

void TStatusWindow::showEvent(QShowEvent* e) {
    if (first_showing_pending_) {
        first_showing_pending_ = false;
        setWindowTitle(first_caption());
        // The size has to be settled before the position, since both the centring and the monitor
        // check use the width and height.
        adjustSize();
        const std::vector<platform::TRect> mons = monitors();
        platform::TRect form{x(), y(), width(), height()};
        const std::string section = member_.section;
        // Both parts are needed, so a member with a section is centred as well when places is
        // null. If the section matches none of the names, the form keeps its current position.
        if (!section.empty() && env_.places) {
            for (size_t i = 0; i < kStatusWindowNames.size(); ++i)
                if (section == kStatusWindowNames[i]) {
                    form.left = env_.places->windows[i].left;
                    form.top = env_.places->windows[i].top;
                }
        } else if (!mons.empty()) {
            // A member without a section opens at the centre of the screen.
            form.left = mons.front().left + (mons.front().width - form.width) / 2;
            // For example, a monitor 1040 high with its top at 0 and a window 300 high give a top
            // of 370.
            form.top = mons.front().top + (mons.front().height - form.height) / 2;
        }
        if (!mons.empty()) form = platform::keep_form_on_monitor(form, mons);
        move(form.left, form.top);
    }
    every_showing();
    // An empty item name means there is nothing to check. The test reads the name's first
    // character, so the pointer itself must not be null.
    if (env_.check_menu_item && *member_.menu_item) env_.check_menu_item(member_.menu_item, true);
    QDialog::showEvent(e);
}

void TStatusWindow::hideEvent(QHideEvent* e) {
    if (env_.check_menu_item && *member_.menu_item) env_.check_menu_item(member_.menu_item, false);
    QDialog::hideEvent(e);
}

QLabel* TStatusWindow::value_row(QGridLayout* grid, int row, const char* caption, const char* name,
                                 QLabel** caption_label) {
    auto* c = new QLabel(caption);
    grid->addWidget(c, row, 0);
    QLabel* v = named(new QLabel, name);
    v->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(v, row, 1);
    if (caption_label) *caption_label = c;
    return v;
}

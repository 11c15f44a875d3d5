/*
 * Converts between the programs' single-byte strings and QString, and answers message requests
 * with modal QMessageBox dialogs. The handler given to set_message_handler turns the request's
 * kind into an icon and its button set into standard buttons, runs the box, and maps the pressed
 * button back to a MsgResult. The box is a widget, so a QApplication must exist by the time a
 * request arrives.
 */
#include "platform/qt/qtplatform.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/msgbox.h"

namespace platform {

// Each byte becomes the code point of the same value, 0xE9 giving U+00E9. The length is passed
// along, so the view needs no terminating zero.
QString ui_text(std::string_view text) {
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// A character beyond U+00FF has no Latin-1 byte and does not survive the conversion.
std::string file_text(const QString& text) {
    QByteArray b = text.toLatin1();
    return std::string(b.constData(), size_t(b.size()));
}

void install_qt_message_handler() {
    set_message_handler([](const MessageRequest& r) {
        QMessageBox::Icon icon = QMessageBox::Information;
        switch (r.kind) {
        case MsgKind::information:
            icon = QMessageBox::Information;
            break;
        case MsgKind::warning:
            icon = QMessageBox::Warning;
            break;
        case MsgKind::error:
            icon = QMessageBox::Critical;
            break;
        case MsgKind::confirmation:
            icon = QMessageBox::Question;
            break;
        }
        QMessageBox::StandardButtons buttons = QMessageBox::Ok;
        switch (r.buttons) {
        case MsgButtons::ok:
            buttons = QMessageBox::Ok;
            break;
        case MsgButtons::ok_cancel:
            buttons = QMessageBox::Ok | QMessageBox::Cancel;
            break;
        case MsgButtons::yes_no:
            buttons = QMessageBox::Yes | QMessageBox::No;
            break;
        case MsgButtons::yes_no_cancel:
            buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            break;
        case MsgButtons::yes_cancel:
            buttons = QMessageBox::Yes | QMessageBox::Cancel;
            break;
        }
        QString caption = r.caption.empty() ? QApplication::applicationName() : ui_text(r.caption);
        QMessageBox box(icon, caption, ui_text(r.text), buttons, QApplication::activeWindow());
        switch (box.exec()) {
        case QMessageBox::Ok:
            return MsgResult::ok;
        case QMessageBox::Yes:
            return MsgResult::yes;
        case QMessageBox::No:
            return MsgResult::no;
        // Cancel lands here together with whatever else exec() may return.
        default:
            return MsgResult::cancel;
        }
    });
}

} // namespace platform

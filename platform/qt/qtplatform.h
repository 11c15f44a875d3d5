// The windows' side of the platform layer. Texts of files and the wire are
// single-byte (ISO 8859-1 / Windows-1252); windows take them through ui_text
// and give them back through file_text.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace platform {

QString ui_text(std::string_view text);
std::string file_text(const QString& text);

// Makes message_box() show a real modal box (QMessageBox).
void install_qt_message_handler();

} // namespace platform

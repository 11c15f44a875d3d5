/*
 * Short names for ui_text and file_text, with no conversion of their own.
 */
#include "platform/qt/uiutil.h"

#include "platform/qt/qtplatform.h"

namespace platform {

QString qs(const std::string& s) {
    return ui_text(s);
}

std::string ss(const QString& s) {
    return file_text(s);
}

} // namespace platform

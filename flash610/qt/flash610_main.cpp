// flash610: writes the module files of the current directory into the
// datalogger's flash through its boot loader, then ends by itself.
#include <QApplication>
#include <filesystem>

#include "flash610/qt/flshmain.h"
#include "platform/qt/qtplatform.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("flash610");
    platform::install_qt_message_handler();
    std::error_code ec;
    std::filesystem::path here = std::filesystem::current_path(ec);
    Tmainform main_form(ec ? std::filesystem::path(".") : here);
    main_form.show();
    return app.exec();
}

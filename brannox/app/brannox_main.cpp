// The program: reads the switches, creates the main window (which creates its
// dialogs) and runs the message loop. No packet is sent before the main
// window's start-up timer fires for the first time.
#include <QApplication>
#include <algorithm>
#include <exception>

#include "brannox/app/broxmain.h"
#include "brannox/core/startup.h"
#include "platform/msgbox.h"
#include "platform/qt/qtplatform.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Brannox V610 Setup & Control");
    platform::install_qt_message_handler();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    // An error that reaches the message loop is shown and ends the program.
    try {
        TStartupOptions options = parse_command_line(args);
        wipe_password_arguments(args, argc, argv);
        Tmainform main_form(options);
        std::fill(options.preset_manufacturer_password.begin(),
                  options.preset_manufacturer_password.end(), '\0');
        main_form.show();
        return app.exec();
    } catch (const std::exception& e) {
        platform::message_box(e.what(), platform::MsgKind::error);
        return 1;
    }
}

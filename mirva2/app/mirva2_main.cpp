// The program: reads the switches and the settings, creates the main window
// and runs the message loop. An error that reaches the loop is shown and
// ends the program.
#include <QApplication>
#include <exception>

#include "app/mirmain.h"
#include "core/mirglob.h"
#include "platform/msgbox.h"
#include "platform/qt/qtplatform.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Mirva2");
    platform::install_qt_message_handler();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    try {
        start_program(parse_command_line(args));
        Tmainform main_form;
        main_form.show();
        return app.exec();
    } catch (const std::exception& e) {
        platform::message_box(e.what(), platform::MsgKind::error);
        return 1;
    }
}

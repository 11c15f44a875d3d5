// The program: reads the switches and the settings, creates the main window
// and runs the message loop. An error that reaches the loop is shown and
// ends the program.
#include <QApplication>
#include <cstdlib>
#include <exception>
#include <string>

#include "mirva2/app/mirmain.h"
#include "mirva2/app/stationmgr.h"
#include "mirva2/core/mirglob.h"
#include "mirva2/core/webhooks.h"
#include "platform/msgbox.h"
#include "platform/qt/qtplatform.h"

namespace {

// on_application_exception: an error thrown by a handler inside the message
// loop is shown and ends the program, rather than leaving it running on a
// half-done step.
class TMirvaApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            on_application_exception(e.what());
        } catch (...) {
            on_application_exception("Unknown error");
        }
        return false;
    }

  private:
    static void on_application_exception(const std::string& text) {
        platform::message_box(text, platform::MsgKind::error);
        std::_Exit(1);
    }
};

} // namespace

int main(int argc, char** argv) {
    TMirvaApplication app(argc, argv);
    QApplication::setApplicationName("Mirva2");
    platform::install_qt_message_handler();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    // Every station with a web port runs its web server.
    install_web_hooks();
    install_configserver_hooks();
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

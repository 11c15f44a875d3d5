// The program: reads the switches, creates the main window (which creates its
// dialogs) and runs the message loop; the main window's first showing opens
// the library. An error that reaches the message loop is shown and ends the
// program.
#include <QApplication>
#include <exception>

#include "platform/msgbox.h"
#include "platform/qt/qtplatform.h"
#include "tessival/app/plotlink.h"
#include "tessival/app/tessmain.h"

namespace {

class TApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* e) override {
        try {
            return QApplication::notify(receiver, e);
        } catch (const std::exception& ex) {
            platform::message_box(ex.what(), platform::MsgKind::error);
        } catch (...) {
            platform::message_box("Unknown error", platform::MsgKind::error);
        }
        std::exit(1);
    }
};

} // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    QApplication::setApplicationName("Tessival");
    platform::install_qt_message_handler();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    try {
        Tmainform main_form(args);
        const auto plots = attach_plots(main_form);
        main_form.show();
        return app.exec();
    } catch (const std::exception& e) {
        platform::message_box(e.what(), platform::MsgKind::error);
        return 1;
    }
}

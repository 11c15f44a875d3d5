/*
 * Builds the main window with its message list, menus, dialogs and timers, and drives start-up and
 * closing. The constructor reads the switches, creates the dialogs and menus and fills the
 * callbacks in g; the first showing posts FormShow(), which has the user pick a library and reads
 * its settings. From then on menu handlers change g or call hooks in g.views, which may be empty
 * and are tested before each call. Closing goes through FormClose(), which writes the settings
 * back. Menu actions are found by name in items_.
 */
#include "tessival/app/tessmain.h"

#include <algorithm>
#include <ctime>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include "configserver/qt/csxferdlg.h"
#include "platform/atomicfile.h"
#include "platform/clock.h"
#include "platform/dirs.h"
#include "platform/inifile.h"
#include "platform/msgbox.h"
#include "platform/screenplace.h"
#include "tessival/app/IndexFile.h"
#include "tessival/app/aboutbox.h"
#include "tessival/app/aslspec.h"
#include "tessival/app/crelondlg.h"
#include "tessival/app/delds.h"
#include "tessival/app/erasedlg.h"
#include "tessival/app/linksel.h"
#include "tessival/app/merged.h"
#include "tessival/app/ovtstat.h"
#include "tessival/app/plotperc.h"
#include "tessival/app/printsetup.h"
#include "tessival/app/renfile.h"
#include "tessival/app/srcsrch.h"
#include "tessival/app/statsel.h"
#include "tessival/app/uiutil.h"
#include "tessival/app/vermixed.h"
#include "tessival/app/websel.h"
#include "tessival/app/wgetdlg.h"
#include "tessival/app/wgetwire.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/config.h"
#include "tessival/data/decompress.h"
#include "tessival/data/deferred.h"
#include "tessival/data/eraseold.h"
#include "tessival/data/settings.h"
#include "tessival/data/shell.h"
#include "tessival/plots/qt/plot.h"
#include "tessival/spectra/qt/spectrum.h"

using namespace tess;

namespace {

constexpr int kHintMilliseconds = 4000;

const char kHelpPage[] =
    "<html><head><title>Tessival Help</title></head><body>\n"
    "<h1>Tessival</h1>\n"
    "<p>Tessival views the data of a library. At start choose a library in <b>Select Data "
    "Library Name</b>, or type a new name, a description and (optionally) a folder and press "
    "<b>Create</b>. A station library of the acquisition program opens in Halvenor Mode.</p>\n"
    "<h2>DataSets</h2>\n"
    "<p><b>File, Index MiniSeed Files...</b> lists the miniSEED files found on the search paths "
    "(<b>Search Paths</b> adds and removes them). Check the files of one station, up to 64, give "
    "the DataSet a name and press <b>Index Selected</b>, or press <b>Index All</b> to build "
    "DataSets of all listed files automatically.</p>\n"
    "<p><b>File, Select Dataset...</b> lists the DataSets of the library; check the ones to work "
    "on (by hand, by a pattern with * and ?, or by count) and press <b>Done</b>. "
    "<b>DELETE Selected DataSets</b> removes them.</p>\n"
    "<h2>Messages</h2>\n"
    "<p>The list in the main window shows what the program does. <b>File, Enable Log File</b> "
    "also writes it to tessival.log in the library's folder. Double-click the list to stop a "
    "long reading.</p>\n</body></html>\n";

// The colour items in menu order, with their colour.
struct TColorItem {
    // Serves both as the action's object name and as its key in items_.
    const char* name;
    const char* caption;
    // Travels as the action's data and comes back in mn_colorClick() as the index into
    // g.plot_colors.
    TPlotColor color;
};
constexpr TColorItem kColorItems[] = {
    {"mn_col_normtrace", "Normal Traces", TPlotColor::NormalTraces},
    {"mn_col_evttrace", "Event Traces", TPlotColor::EventTraces},
    {"mn_col_caltrace", "Calibration Traces", TPlotColor::CalibrationTraces},
    {"mn_col_badtime", "Bad Timing Traces", TPlotColor::BadTimingTraces},
    {"mn_col_gap", "Gap Marker", TPlotColor::GapMarker},
    {"mn_col_evtline", "Event Marker", TPlotColor::EventMarker},
    {"mn_col_calline", "Calibration Marker", TPlotColor::CalibrationMarker},
    {"mn_col_back", "Background", TPlotColor::Background},
    {"mn_col_lines", "Lines", TPlotColor::Lines},
    {"mn_col_normtext", "Normal Text", TPlotColor::NormalText},
    {"mn_col_nontext", "Non-Aligned Trace Text", TPlotColor::NonAlignedText},
};

// The Plot Defaults flags: item, byte.
struct TFlagItem {
    const char* name;
    const char* caption;
    // The index into g.plot_defaults that the item switches between 0 and 1.
    TPlotDefault byte;
};
// The order is the menu order. On reaching PreserveTiming, build_menu() opens the "Multi-rate
// Plots" submenu and puts that one item there; the entries after it go back to "Plot Defaults".
// The doubled ampersand shows as a single one, since Qt reads one alone as a shortcut mark.
constexpr TFlagItem kFlagItems[] = {
    {"mn_fast1", "Fast Zoom Level 1", TPlotDefault::FastZoom},
    {"mn_snap", "Snap to Ticks", TPlotDefault::SnapToTicks},
    {"mn_lock", "Lock Vertical Scale", TPlotDefault::LockVerticalScale},
    {"mn_zero", "Zero Offset", TPlotDefault::ZeroOffset},
    {"mn_climit", "Cursor Limits", TPlotDefault::CursorLimits},
    {"mn_preservetiming", "Preserve Timing", TPlotDefault::PreserveTiming},
    {"mn_bw", "Print in B&&W", TPlotDefault::PrintBlackWhite},
    {"mn_omithdr", "Omit ASL Header", TPlotDefault::OmitAslHeader},
    {"mn_showpicks", "Show Event/Cal Picks", TPlotDefault::ShowPicks},
    {"mn_extendwidth", "Extend to Plot Width", TPlotDefault::ExtendToPlotWidth},
    {"mn_overlay", "Overlay in One Panel", TPlotDefault::OverlayInOnePanel},
};

// Items that only matter to the plots: enabled once the plots are there.
constexpr const char* kPlotItems[] = {"mn_plotdefaults", "mn_showtime", "mn_decode",
                                      "mn_plotcolors"};

// Red sits in the lowest byte: 0xFF8040 gives red 64, green 128 and blue 255. A shift binds
// tighter than &, so each byte is moved down before it is masked, and the top byte is ignored.
QColor to_qcolor(uint32_t bgr) {
    return QColor(int(bgr & 0xFF), int(bgr >> 8 & 0xFF), int(bgr >> 16 & 0xFF));
}

// The inverse of to_qcolor(). The result is at most 0xFFFFFF, which leaves -1 free to mean "no
// colour chosen" in choose_color.
uint32_t from_qcolor(const QColor& c) {
    return uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
}

} // namespace

Tmainform::Tmainform(const std::vector<std::string>& args, QWidget* parent) : QMainWindow(parent) {
    // Comes first because the dialogs below are handed g and should find the switches already
    // applied.
    preset_name_ = read_startup_options(g, args);
    setWindowTitle("Tessival");

    auto* central = new QWidget;
    auto* lay = new QVBoxLayout(central);
    mainmsgs = named(new QListWidget, "mainmsgs");
    mainmsgs->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mainmsgs->setContextMenuPolicy(Qt::CustomContextMenu);
    mainmsgs->setMinimumSize(760, 360);
    lay->addWidget(mainmsgs);
    auto* bottom = new QHBoxLayout;
    mn_statpanel = named(new QLabel, "mn_statpanel");
    bt_mnabort = named(new QPushButton("abort"), "bt_mnabort");
    bt_mnabort->hide();
    bottom->addWidget(mn_statpanel, 1);
    bottom->addWidget(bt_mnabort);
    lay->addLayout(bottom);
    setCentralWidget(central);

    msg_menu = new QMenu(this);
    copy_text = msg_menu->addAction("Copy Text");
    copy_text->setObjectName("copy_text");
    copy_text->setShortcut(QKeySequence("Ctrl+C"));
    select_all = msg_menu->addAction("Select All");
    select_all->setObjectName("select_all");
    select_all->setShortcut(QKeySequence("Ctrl+A"));
    select_all->setCheckable(true);
    // The two actions are added to the list as well as to the menu, so that Ctrl+C and Ctrl+A work
    // while the menu is closed.
    mainmsgs->addAction(copy_text);
    mainmsgs->addAction(select_all);
    connect(mainmsgs, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { msg_menu->popup(mainmsgs->viewport()->mapToGlobal(p)); });
    connect(copy_text, &QAction::triggered, this, &Tmainform::copy_textClick);
    connect(select_all, &QAction::triggered, this, &Tmainform::select_allClick);
    connect(mainmsgs, &QListWidget::itemDoubleClicked, this, &Tmainform::mainmsgsDblClick);
    connect(bt_mnabort, &QPushButton::clicked, this, &Tmainform::bt_mnabortClick);

    // The dialogs, created hidden, in their order.
    statseldlg = new Tstatseldlg(g, this);
    srcsrchdlg = new Tsrcsrchdlg(g, this);
    rendlg = new Trendlg(this);
    aslspecdlg = new Taslspecdlg(this);
    plotpercdlg = new Tplotpercdlg(this);
    aboutbox = new Taboutbox(this);
    erasedlg = new Terasedlg(g, this);
    mixeddlg = new Tmixeddlg(this);
    // Some dialogs take references to others, so those must exist already: this one needs
    // srcsrchdlg and rendlg, indexdlg needs deldsdlg, and orvantadlg needs linkseldlg and the
    // client inside ovtstatdlg. Moving a line up would dereference a pointer not yet set.
    mergedlg = new Tmergedlg(g, *srcsrchdlg, *rendlg, this);
    deldsdlg = new Tdeldsdlg(g, this);
    indexdlg = new Tindexdlg(g, *deldsdlg, this);
    linkseldlg = new Tlinkseldlg(this);
    ovtstatdlg = new Tovtstatdlg(g, this);
    orvantadlg = new Torvantadlg(g, ovtstatdlg->client(), *linkseldlg, this);
    // items_ is still empty here and at() throws for an unknown name, so this hook must not be
    // called until build_menu() has run.
    orvantadlg->show_menu_item = [this](bool on) { items_.at("mn_selectorv")->setVisible(on); };
    // The configuration server's window hands its stations to the device
    // station list.
    g.views.show_configserver_transfer = configserver_show_hook();
    g.views.hide_configserver_transfer = [] { hide_configserver_transfer(); };
    statseldlg->help_page = [this](bool open_always) { write_help_page(open_always); };

    build_menu();
    wire_globals();
    install_download_dialogs(*this);
    // "Turn on Crell" of the device station dialog: the power-on dialog the
    // download dialog uses, reporting to this dialog and, when it was the
    // link search that found the device silent, searching again afterwards.
    if (auto* crelon = findChild<Tcrelondlg*>("crelondlg")) {
        crelon->follow.station_status = [this](const std::string& s) {
            orvantadlg->lb_status->setText(qs(s));
        };
        crelon->follow.station_get_dp = [this] { orvantadlg->bt_getClick(); };
        orvantadlg->open_power_on_dialog =
            [crelon](const std::string& id, const std::string& address, const std::string& port,
                     std::function<void()> again) {
                // The callback is only tested, not called: when it is set, the fourth argument
                // becomes false. The way back into the device dialog is follow.station_get_dp,
                // which presses its "get" step again.
                crelon->open_power_on_dialog(id, address, port, !again, false, false);
            };
        orvantadlg->stop_power_on = [crelon] { crelon->stop_power_on(); };
    }

    tmr_lists.setInterval(100);
    tmr_callback.setInterval(1);
    tmr_statpanel.setInterval(3000);
    tmr_bhoursel.setInterval(500);
    tmr_repaintplot.setInterval(300);
    tmr_spectrumpreviewrepainttimer.setInterval(300);
    connect(&tmr_lists, &QTimer::timeout, this, &Tmainform::tmr_listsTimer);
    connect(&tmr_callback, &QTimer::timeout, this, &Tmainform::tmr_callbackTimer);
    connect(&tmr_statpanel, &QTimer::timeout, this, &Tmainform::tmr_statpanelTimer);
    connect(&tmr_bhoursel, &QTimer::timeout, this, &Tmainform::tmr_bhourselTimer);
    connect(&tmr_repaintplot, &QTimer::timeout, this, &Tmainform::tmr_repaintplotTimer);
    connect(&tmr_spectrumpreviewrepainttimer, &QTimer::timeout, this,
            &Tmainform::tmr_spectrumpreviewrepainttimerTimer);
    // tmr_callback is left out on purpose of its use: it is started and stopped through
    // g.enable_callback_timer.
    for (QTimer* t : {&tmr_lists, &tmr_statpanel, &tmr_bhoursel, &tmr_repaintplot,
                      &tmr_spectrumpreviewrepainttimer})
        t->start();

    // Held in a replaceable function so that a colour can be supplied without the dialog. A
    // cancelled dialog yields an invalid QColor, passed on as -1.
    choose_color = [this](uint32_t current) -> long {
        const QColor c = QColorDialog::getColor(to_qcolor(current), this);
        return c.isValid() ? long(from_qcolor(c)) : -1;
    };
    // A fixed border: it can be minimised, not resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    qApp->installEventFilter(this); // "Show Hints" switches the tool tips
}

// Takes down the links into this window before its parts go. The two printer hooks are static
// members of other classes and outlive the form, so leaving them set would let a later printout
// call into a destroyed object.
Tmainform::~Tmainform() {
    Tplotdlg::default_printer = nullptr;
    Tspectrumdlg::default_printer = nullptr;
    qApp->removeEventFilter(this);
    // These callbacks capture the form; they are emptied before the dialogs are deleted so that
    // nothing run during the teardown writes to the message list, timer or caption through them.
    g.on_log_line = nullptr;
    g.enable_callback_timer = nullptr;
    g.update_title = nullptr;
    // The dialogs that hand their hooks back to the transfer client when they
    // go (device stations, downloads) go before the transfer window that owns
    // the client.
    for (Twgetdlg* w : findChildren<Twgetdlg*>(Qt::FindDirectChildrenOnly))
        delete w;
    delete orvantadlg;
    orvantadlg = nullptr;
    close_log_file(g);
}

// Fills the callbacks in g through which other code reaches this window without holding a pointer
// to it. The destructor must empty any new one that could still be called while the dialogs are
// being deleted.
void Tmainform::wire_globals() {
    g.on_log_line = [this](const std::string& line) { mainmsgs->addItem(qs(line)); };
    // Long work calls this to keep the window alive. Clicks are delivered inside the call, which
    // is how abort_flag can be set in the middle of a job; other handlers can run at that point
    // too.
    g.process_messages = [] { QApplication::processEvents(); };
    g.enable_callback_timer = [this](bool on) {
        if (on)
            tmr_callback.start();
        else
            tmr_callback.stop();
    };
    g.update_title = [this] { update_title(); };
    g.ask_foreign_station = [this](const std::string& net, const std::string& sta,
                                   const std::string& dsnet, const std::string& dssta) {
        return mixeddlg->ask_foreign_station(net, sta, dsnet, dssta);
    };
    g.on_memory_status = [this](const std::string& text, TStatusColour colour) {
        // The text and the abort button stay until the next tick of tmr_statpanel, which clears
        // both. That tick is at most 3 s away while the timer runs, so continuing work has to
        // report again to keep them up.
        bt_mnabort->show();
        mn_statpanel->setText(qs(text));
        // The empty style for any other colour also removes a red or yellow left by an earlier
        // report.
        const char* css = colour == TStatusColour::Red      ? "color: red"
                          : colour == TStatusColour::Yellow ? "color: #b0a000"
                                                            : "";
        mn_statpanel->setStyleSheet(css);
    };
    g.start_transfer = [this](int kind, const std::string& caption) {
        if (g.views.start_transfer) g.views.start_transfer(kind, 1, caption);
    };
}

// Creates the menus through three helpers, each of which stores its action in items_ under its
// object name. The rest of the class looks actions up by that text, mostly with at(), so a renamed
// item has to be renamed at each lookup or at() throws.
void Tmainform::build_menu() {
    auto add = [this](QMenu* m, const char* name, const char* caption, bool checkable = false) {
        QAction* a = m->addAction(QString::fromLatin1(caption));
        a->setObjectName(name);
        a->setCheckable(checkable);
        items_[name] = a;
        return a;
    };
    auto top = [this](const char* name, const char* caption) {
        QAction* a = menuBar()->addAction(QString::fromLatin1(caption));
        a->setObjectName(name);
        items_[name] = a;
        return a;
    };
    auto sub = [this](QMenu* parent, const char* name, const char* caption) {
        QMenu* m = parent ? parent->addMenu(QString::fromLatin1(caption))
                          : menuBar()->addMenu(QString::fromLatin1(caption));
        m->setObjectName(name);
        m->menuAction()->setObjectName(name);
        // A submenu is stored as its menu action, so enabling or hiding the entry acts on the
        // whole submenu.
        items_[name] = m->menuAction();
        return m;
    };

    connect(top("mn_newplot", "New Plot"), &QAction::triggered, this, &Tmainform::mn_newplotClick);

    QMenu* options = sub(nullptr, "mn_options", "Options");
    QMenu* defaults = sub(options, "mn_plotdefaults", "Plot Defaults");
    QMenu* multirate = nullptr;
    for (const TFlagItem& f : kFlagItems) {
        QMenu* into = defaults;
        // The submenu is made when its first member turns up, which places it between "Cursor
        // Limits" and "Print in B&W".
        if (f.byte == TPlotDefault::PreserveTiming) {
            multirate = sub(defaults, "mn_multirate", "Multi-rate Plots");
            into = multirate;
        }
        QAction* a = add(into, f.name, f.caption, true);
        a->setData(int(f.byte));
        // The action is captured because the triggered signal passes only the checked state, not
        // which item was clicked.
        connect(a, &QAction::triggered, this, [this, a] { mn_plotdefaultClick(a); });
        if (f.byte == TPlotDefault::PreserveTiming) {
            // An action group is exclusive by default: checking one rate unchecks the other, and a
            // click on the checked one leaves it checked.
            auto* rates = new QActionGroup(this);
            for (auto [name, caption] : {std::pair{"mn_lockhigh", "Lock to Highest Rate"},
                                         std::pair{"mn_locklow", "Lock to Lowest Rate"}}) {
                QAction* r = add(multirate, name, caption, true);
                rates->addAction(r);
                // Both items carry the same byte, as they are the two values of one setting.
                // mn_plotdefaultClick() tells them apart by object name: "mn_locklow" stores 1,
                // "mn_lockhigh" stores 0.
                r->setData(int(TPlotDefault::LockLowestRate));
                connect(r, &QAction::triggered, this, [this, r] { mn_plotdefaultClick(r); });
            }
            items_["mn_lockhigh"]->setChecked(true);
        }
    }
    connect(add(options, "mn_plotperc", "Plot Percent 60"), &QAction::triggered, this,
            &Tmainform::mn_plotpercClick);
    connect(add(options, "mn_showtime", "Show Record Times", true), &QAction::triggered, this,
            &Tmainform::mn_showtimeClick);
    QAction* decode = add(options, "mn_decode", "Channel Descriptions", true);
    // Hidden until set_menu_checks() finds that the library's settings left a token stream in g.
    decode->setVisible(false);
    connect(decode, &QAction::triggered, this, &Tmainform::mn_decodeClick);
    options->addSeparator();
    connect(add(options, "mn_aslspec", "ASL Specifications..."), &QAction::triggered, this,
            &Tmainform::mn_aslspecClick);
    add(options, "mn_exportname", "Export File Name...");
    options->addSeparator();
    QMenu* colors = sub(options, "mn_plotcolors", "Plot Colors");
    connect(add(colors, "mn_lightcolors", "Light Background Defaults"), &QAction::triggered, this,
            &Tmainform::mn_lightcolorsClick);
    connect(add(colors, "mn_darkcolors", "Dark Background Defaults"), &QAction::triggered, this,
            &Tmainform::mn_darkcolorsClick);
    colors->addSeparator();
    for (const TColorItem& c : kColorItems) {
        QAction* a = add(colors, c.name, c.caption);
        a->setData(int(c.color));
        connect(a, &QAction::triggered, this, [this, a] { mn_colorClick(a); });
    }

    connect(top("mn_events", "Events"), &QAction::triggered, this, &Tmainform::mn_eventsClick);
    connect(top("mn_messages", "Messages"), &QAction::triggered, this,
            &Tmainform::mn_messagesClick);
    connect(top("mn_timinglog", "Timing"), &QAction::triggered, this,
            &Tmainform::mn_timinglogClick);
    connect(top("mn_calibrations", "Calibrations"), &QAction::triggered, this,
            &Tmainform::mn_calibrationsClick);
    connect(top("mn_opaque", "Opaque"), &QAction::triggered, this, &Tmainform::mn_opaqueClick);

    QMenu* file = sub(nullptr, "mn_file", "File");
    connect(add(file, "mn_selectds", "Select Dataset..."), &QAction::triggered, this,
            &Tmainform::mn_selectdsClick);
    connect(add(file, "mn_selectorv", "Select Orvanta..."), &QAction::triggered, this,
            &Tmainform::mn_selectorvClick);
    file->addSeparator();
    connect(add(file, "mn_indexms", "Index MiniSeed Files..."), &QAction::triggered, this,
            &Tmainform::mn_indexmsClick);
    add(file, "mn_getms", "Get MiniSeed File...");
    file->addSeparator();
    connect(add(file, "mn_deleteold", "Delete Old Files..."), &QAction::triggered, this,
            &Tmainform::mn_deleteoldClick);
    connect(add(file, "mn_enablelog", "Enable Log File", true), &QAction::triggered, this,
            &Tmainform::mn_enablelogClick);
    connect(add(file, "mn_printer", "Setup Printer..."), &QAction::triggered, this,
            &Tmainform::mn_printerClick);

    QMenu* help = sub(nullptr, "mn_help", "Help");
    connect(add(help, "mn_about", "About"), &QAction::triggered, this, &Tmainform::mn_aboutClick);
    connect(add(help, "mn_helpcontents", "Help Contents"), &QAction::triggered, this,
            &Tmainform::mn_helpcontentsClick);
    QAction* hints = add(help, "mn_hints", "Show Hints", true);
    hints->setChecked(true);
    connect(hints, &QAction::triggered, this, &Tmainform::mn_hintsClick);

    connect(top("mn_close", "Close"), &QAction::triggered, this, &Tmainform::mn_closeClick);

    // Plots and spectra print on the program's printer as "Setup Printer..."
    // left it; without a system printer it writes a PDF file.
    printer = std::make_unique<TProgramPrinter>(g.base_dir + "/tessival.pdf");
    // Each call makes a new QPrinter, so a window can alter the one it gets without changing the
    // program's settings. The lambda reads the member when called and so follows later changes
    // made in "Setup Printer...".
    Tplotdlg::default_printer = [this] { return printer->make(); };
    Tspectrumdlg::default_printer = [this] { return printer->make(); };
    // The item states; the caption stays "Tessival" until a library is open.
    update_title();
    setWindowTitle("Tessival");
    app_title_ = "Tessival";
}

// Gives nullptr for an unknown name where items_.at() would throw, so callers outside the class
// have to test the result.
QAction* Tmainform::menu_item(const std::string& name) const {
    auto it = items_.find(name);
    return it == items_.end() ? nullptr : it->second;
}

// Recomputes the caption and which items are enabled from g and the installed hooks. It looks up
// items from several menus, so it can't run until build_menu() has added them all. With no plots
// attached the hooks are empty and the items that depend on them are greyed.
void Tmainform::update_title() {
    const TTitles t = window_titles(g);
    setWindowTitle(qs(t.caption));
    app_title_ = t.app_title;
    const TViewServices& v = g.views;
    const bool halvenor = g.halvenor_mode;
    // Without the hook, a default-made set of counts stands in for the real ones.
    const TOpenWindowCounts open =
        v.open_window_counts ? v.open_window_counts() : TOpenWindowCounts{};
    // Each item only where its window is there to lead to: a log view opens
    // its viewer, in a library at once, elsewhere after the day selection
    // (on a device, the day map and the log lines come by transfer). Four
    // windows of a kind at most.
    auto log_view = [&](const std::function<void()>& viewer, int already) {
        const bool reachable =
            halvenor || ((g.dataset_mode || g.device_mode) && bool(v.select_day));
        // With three message windows open the count is 3 and the item stays enabled; a fourth
        // makes it 4 and the item is greyed. The changed hooks set in attach_plots() call
        // update_title() again to keep this current.
        return t.data_source && bool(viewer) && reachable && already < 4;
    };
    items_.at("mn_newplot")->setEnabled(t.data_source && bool(v.select_day));
    // The device's opaque transfer is not there yet.
    items_.at("mn_opaque")
        ->setEnabled(t.data_source && bool(v.select_day) && bool(v.select_blockette_hours) &&
                     !g.device_mode && open.opaque < 4);
    items_.at("mn_events")->setEnabled(log_view(v.open_events_viewer, open.events));
    items_.at("mn_messages")->setEnabled(log_view(v.open_messages_viewer, open.messages));
    items_.at("mn_timinglog")->setEnabled(log_view(v.open_timing_viewer, open.timing));
    items_.at("mn_calibrations")
        ->setEnabled(log_view(v.open_calibrations_viewer, open.calibrations));
    for (const char* n : kPlotItems)
        items_.at(n)->setEnabled(plots_available());
}

void Tmainform::update_file_menu() {
    const TOpenWindowCounts open =
        g.views.open_window_counts ? g.views.open_window_counts() : TOpenWindowCounts{};
    const TFileMenuItems m = file_menu_items(g, open);
    // These are hidden, not greyed. The device station dialog also shows or hides "mn_selectorv"
    // through show_menu_item, so the later of the two calls decides.
    for (const char* n : {"mn_selectds", "mn_selectorv", "mn_indexms", "mn_getms"})
        items_.at(n)->setVisible(m.data_items);
    items_.at("mn_deleteold")->setVisible(m.delete_old);
}

// Brings the check marks in line with g after the settings are read. setChecked() does not emit
// triggered, the signal the handlers listen to, so no handler runs and nothing is marked as
// changed.
void Tmainform::set_menu_checks() {
    for (const TFlagItem& f : kFlagItems)
        items_.at(f.name)->setChecked(g.plot_defaults[size_t(f.byte)] != 0);
    const bool low = g.plot_defaults[size_t(TPlotDefault::LockLowestRate)] != 0;
    // Two items show one byte, so they are set to opposite states: 1 checks the lowest rate, 0 the
    // highest.
    items_.at("mn_locklow")->setChecked(low);
    items_.at("mn_lockhigh")->setChecked(!low);
    // Shown only in expert timing mode; its check mark has been set above either way.
    items_.at("mn_preservetiming")->setVisible(g.expert_timing);
    items_.at("mn_plotperc")
        ->setText("Plot Percent " +
                  QString::number(g.plot_defaults[size_t(TPlotDefault::PlotPercent)]));
    items_.at("mn_showtime")->setChecked(g.show_record_times);
    items_.at("mn_decode")->setChecked(g.decode_descriptions);
    items_.at("mn_decode")->setVisible(!g.token_stream.empty());
    items_.at("mn_enablelog")->setChecked(g.open_log);
    items_.at("mn_hints")->setChecked(g.show_hints);
}

void Tmainform::mn_aslspecClick() {
    // Plain joining works because FormShow() makes sure that library_dir ends in a slash.
    aslspecdlg->open_for(g.library_dir + "station.ini");
    aslspecdlg->exec();
}

void Tmainform::mn_plotpercClick() {
    uint8_t& percent = g.plot_defaults[size_t(TPlotDefault::PlotPercent)];
    const int chosen = plotpercdlg->ask(percent);
    // percent refers to the stored byte itself, so the comparison has to come before the
    // assignment.
    if (chosen != percent) g.settings_changed = true;
    // The byte holds 0 to 255; a larger answer from the dialog would wrap, while the caption below
    // would show it in full.
    percent = uint8_t(chosen);
    items_.at("mn_plotperc")->setText("Plot Percent " + QString::number(chosen));
}

void Tmainform::mn_deleteoldClick() {
    const bool go = erasedlg->ask();
    g.settings_changed = true; // the counts stay as set, even when cancelled
    if (!go) return;
    TEraseRequest r;
    r.data_dir = g.data_dir;
    r.logs_dir = g.logs_dir;
    r.data_days = g.data_days;
    r.log_days = g.log_days;
    // The local date, as a person at the station reads it.
    const time_t now = time_t(platform::clock().unix_us() / 1000000);
    struct tm t {};
    localtime_r(&now, &t);
    // struct tm counts years from 1900 and months from 0: tm_year 100 with tm_mon 0 becomes year
    // 2000, month 1.
    r.now.year = uint16_t(t.tm_year + 1900);
    r.now.month = uint8_t(t.tm_mon + 1);
    r.now.day = uint8_t(t.tm_mday);
    r.now.hour = uint8_t(t.tm_hour);
    r.now.minute = uint8_t(t.tm_min);
    // A leap second may be reported as 60, which is brought down to 59.
    r.now.second = uint8_t(std::min(t.tm_sec, 59));
    add_log_line(g, erase_old_files(r).summary());
}

void Tmainform::mn_aboutClick() {
    aboutbox->exec();
}

void Tmainform::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // Qt sends a show event again when the window is restored or shown anew; start-up must be
    // posted once only.
    if (shown_) return;
    shown_ = true;
    // The start-up runs once the window is up, from the event loop.
    QTimer::singleShot(0, this, &Tmainform::FormShow);
}

// Ends a start-up that has no usable library. Both callers come here before library_opened is set,
// so FormClose() returns without writing any settings. The close is posted, not called, so that
// FormShow() can return first.
void Tmainform::abandon_start(const std::string& message) {
    g.library_count = 0;
    platform::message_box(message, platform::MsgKind::error);
    closing_ = true;
    QTimer::singleShot(0, this, [this] { close(); });
}

// The start-up proper, in an order that matters: shared tables, choice of library, its folder, its
// settings, then whatever depends on the settings, such as check marks, log file and window place.
// A missing choice or folder leaves through abandon_start(), before anything of the library is
// read.
void Tmainform::FormShow() {
    if (started_) return; // a second showing does nothing
    started_ = true;
    const TLogSink log = [this](const std::string& line) { add_log_line(g, line); };
    g.station_database = load_station_database(g.base_dir, log);
    g.iir_filters = load_iir_filters(g.base_dir, log);
    statseldlg->fill(-1, preset_name_);
    // Accepting the dialog is not enough: "Open" can be pressed with no library name set in g, and
    // that ends the start in the same way as Close.
    if (statseldlg->exec() != QDialog::Accepted || g.library_name.empty()) {
        abandon_start("No V610 Source Station Selected");
        return;
    }
    update_file_menu();
    app_title_ = startup_app_title(g);
    const platform::TIniFile stations(stations_ini_path(g));
    const std::string dir = stations.read_string(g.library_section, "dir", "");
    if (dir.empty()) {
        abandon_start("Station does not exist");
        return;
    }
    g.library_dir = platform::join_path(g.base_dir, dir);
    read_stations_settings(g, stations);
    // back() needs at least one character; an empty dir has been turned away above. The slash lets
    // other code append file names directly.
    if (g.library_dir.back() != '/') g.library_dir += '/';
    // From here on closing the window writes the library's settings back.
    g.library_opened = true;
    read_library_settings(g, platform::TIniFile(library_ini_path(g)));
    set_menu_checks();
    mn_hintsClick();
    // The log setting has just come from the library. A file that can't be made is reported, and
    // the start goes on.
    if (g.open_log) {
        const std::string error = create_log_file(g);
        if (!error.empty()) platform::message_box(error, platform::MsgKind::error);
    }
    // Has to follow the reading of the settings, since FormClose() keeps the window's place among
    // them.
    place_window();
    apply_dataset_selection(g);
    if (g.views.clear_day_map_times) g.views.clear_day_map_times();
    if (!g.dataset_mode) update_title();
}

// Moves the window to the place kept in g, adjusted to the monitors present now, as one in use
// last time may be gone. If Qt reports no screens, the kept place is used unchanged.
void Tmainform::place_window() {
    std::vector<platform::TRect> monitors;
    for (QScreen* sc : QGuiApplication::screens()) {
        const QRect r = sc->geometry();
        monitors.push_back({r.left(), r.top(), r.width(), r.height()});
    }
    // The frame's size is used, title bar and borders included, because move() also places the
    // frame.
    platform::TRect form{g.window_left, g.window_top, frameGeometry().width(),
                         frameGeometry().height()};
    if (!monitors.empty()) form = platform::keep_form_on_monitor(form, monitors);
    move(form.left, form.top);
}

void Tmainform::write_help_page(bool open_always) {
    const std::string dir = platform::cache_dir();
    platform::make_dirs(dir);
    const std::string path = platform::join_path(dir, "tess2help.htm");
    const std::string text = kHelpPage;
    QFile f(qs(path));
    bool written = false;
    // Size in bytes is the only sign of a changed page: a file of equal length is kept without
    // comparing its text.
    if (!f.exists() || f.size() != qint64(text.size()))
        written = platform::write_file_atomic(path, text, 0644);
    // A page just written is opened without being asked for, which shows it on the first run; an
    // unchanged one only on request.
    if (!written && !open_always) return;
    // When set, open_document takes the place of the desktop's own handler.
    if (open_document)
        open_document(path);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(qs(path)));
}

// ---- Timers.

void Tmainform::tmr_listsTimer() {
    if (g.views.step_power_on) g.views.step_power_on();
    // Stalls are looked for only while the transfer window is showing, and that window's hook must
    // itself be installed before it can be asked.
    if (g.views.check_transfer_stall && g.views.transfer_window_showing &&
        g.views.transfer_window_showing())
        g.views.check_transfer_stall();
    // A new log line only adds a row; the list moves to its end here, once the countdown says it
    // is due.
    if (tick_scroll_countdown(g)) mainmsgs->scrollToBottom();
}

void Tmainform::tmr_callbackTimer() {
    // Runs from the event loop instead of inside the call that asked for it, so that call's own
    // stack has unwound unless it pumps events itself.
    run_deferred_action(g);
}

void Tmainform::tmr_statpanelTimer() {
    mn_statpanel->clear();
    mn_statpanel->setStyleSheet({});
    bt_mnabort->hide();
}

void Tmainform::tmr_bhourselTimer() {
    if (g.views.tick_back_to_hours) g.views.tick_back_to_hours();
}

void Tmainform::tmr_repaintplotTimer() {
    if (g.views.tick_plot_repaints) g.views.tick_plot_repaints();
}

void Tmainform::tmr_spectrumpreviewrepainttimerTimer() {
    if (g.views.tick_spectrum_preview) g.views.tick_spectrum_preview();
}

// ---- Menus.

void Tmainform::mn_newplotClick() {
    if (g.views.select_day) g.views.select_day(1, TViewKind::Waveforms);
}

// Shared by the four log menus. In Halvenor Mode it opens the viewer at once; otherwise it starts
// the day selection and passes the kind along, so that the right viewer can follow it.
void Tmainform::log_view(TViewKind kind) {
    const TOpenWindowCounts open =
        g.views.open_window_counts ? g.views.open_window_counts() : TOpenWindowCounts{};
    // Any kind other than the three named counts as calibrations, here and in the choice of viewer
    // below.
    const int already = kind == TViewKind::Events     ? open.events
                        : kind == TViewKind::Messages ? open.messages
                        : kind == TViewKind::Timing   ? open.timing
                                                      : open.calibrations;
    // Whether there is a log at all is asked only for the first window of a kind; with one already
    // open the check is skipped.
    if (already == 0 && !log_available(g, kind)) {
        platform::message_box(no_log_message(kind), platform::MsgKind::information);
        return;
    }
    if (g.halvenor_mode) {
        const TViewServices& v = g.views;
        const std::function<void()>& viewer = kind == TViewKind::Events     ? v.open_events_viewer
                                              : kind == TViewKind::Messages ? v.open_messages_viewer
                                              : kind == TViewKind::Timing
                                                  ? v.open_timing_viewer
                                                  : v.open_calibrations_viewer;
        if (viewer) viewer();
    } else if (g.views.select_day) {
        g.views.select_day(1, kind);
    }
}

void Tmainform::mn_printerClick() {
    printer->setup(this);
}

void Tmainform::mn_eventsClick() {
    log_view(TViewKind::Events);
}

void Tmainform::mn_messagesClick() {
    log_view(TViewKind::Messages);
}

void Tmainform::mn_timinglogClick() {
    log_view(TViewKind::Timing);
}

void Tmainform::mn_calibrationsClick() {
    log_view(TViewKind::Calibrations);
}

void Tmainform::mn_opaqueClick() {
    if (g.views.select_day) g.views.select_day(1, TViewKind::Opaque);
}

void Tmainform::mn_selectdsClick() {
    indexdlg->select_datasets("");
}

void Tmainform::mn_selectorvClick() {
    orvantadlg->show_device_station_dialog();
}

void Tmainform::mn_indexmsClick() {
    mergedlg->show_index_dialog();
}

void Tmainform::mn_enablelogClick() {
    // The flag in g leads and the check mark is set from it, so the two agree even when this is
    // called without a click on the item.
    g.open_log = !g.open_log;
    items_.at("mn_enablelog")->setChecked(g.open_log);
    if (g.open_log) {
        const std::string error = create_log_file(g);
        if (!error.empty()) platform::message_box(error, platform::MsgKind::error);
    } else {
        close_log_file(g);
    }
}

void Tmainform::mn_helpcontentsClick() {
    const std::string path = platform::join_path(platform::cache_dir(), "tess2help.htm");
    // An existing page is opened as it is. Only a missing one goes through write_help_page(),
    // which both writes and opens it, hence the return.
    if (!platform::file_exists(path)) {
        write_help_page(true);
        return;
    }
    if (open_document)
        open_document(path);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(qs(path)));
}

void Tmainform::mn_hintsClick() {
    g.show_hints = items_.at("mn_hints")->isChecked();
}

void Tmainform::mn_closeClick() {
    close();
}

void Tmainform::mn_showtimeClick() {
    g.show_record_times = items_.at("mn_showtime")->isChecked();
}

void Tmainform::mn_decodeClick() {
    g.decode_descriptions = items_.at("mn_decode")->isChecked();
}

void Tmainform::mn_plotdefaultClick(QAction* item) {
    const size_t byte = size_t(item->data().toInt());
    // The clicked item of an exclusive pair is checked whichever it is, so isChecked() would store
    // 1 for both; the name decides instead.
    if (byte == size_t(TPlotDefault::LockLowestRate))
        g.plot_defaults[byte] = item->objectName() == "mn_locklow" ? 1 : 0;
    else
        g.plot_defaults[byte] = item->isChecked() ? 1 : 0;
}

void Tmainform::mn_lightcolorsClick() {
    g.plot_colors = kLightPlotColors;
    // FormClose() writes the stations file only when this flag is set.
    g.settings_changed = true;
    if (g.views.refresh_all_plots) g.views.refresh_all_plots();
}

void Tmainform::mn_darkcolorsClick() {
    g.plot_colors = kDarkPlotColors;
    g.settings_changed = true;
    if (g.views.refresh_all_plots) g.views.refresh_all_plots();
}

void Tmainform::mn_colorClick(QAction* item) {
    const size_t k = size_t(item->data().toInt());
    const long chosen = choose_color ? choose_color(g.plot_colors[k]) : -1;
    // Cancelling or choosing the same colour ends here, with no settings change and no repaint.
    // The sign is tested before the cast, which would turn -1 into a large unsigned number.
    if (chosen < 0 || uint32_t(chosen) == g.plot_colors[k]) return;
    g.plot_colors[k] = uint32_t(chosen);
    g.settings_changed = true;
    if (g.views.refresh_all_plots) g.views.refresh_all_plots();
}

// ---- The message list.

void Tmainform::copy_textClick() {
    // The two vectors run in step: entry k of each describes row k of the list.
    std::vector<std::string> lines;
    std::vector<bool> selected;
    for (int k = 0; k < mainmsgs->count(); ++k) {
        lines.push_back(ss(mainmsgs->item(k)->text()));
        selected.push_back(mainmsgs->item(k)->isSelected());
    }
    // The tess:: prefix is needed because the member action copy_text hides the function of the
    // same name.
    QApplication::clipboard()->setText(
        qs(tess::copy_text(lines, selected, select_all->isChecked())));
    // "Select All" is good for one copy: its mark is taken off afterwards. Rows highlighted by
    // hand are cleared only when they were what was copied.
    if (!select_all->isChecked()) mainmsgs->clearSelection();
    select_all->setChecked(false);
}

void Tmainform::select_allClick() {
    // Only its own check mark: "Copy Text" then takes every line.
}

void Tmainform::bt_mnabortClick() {
    // Only raises a flag, which running work has to look at. The same click also reaches
    // abort_work() through the connection made in attach_plots().
    g.abort_flag = true;
}

void Tmainform::mainmsgsDblClick() {
    g.abort_flag = true;
}

// ---- Closing.

void Tmainform::closeEvent(QCloseEvent* e) {
    // The event is accepted whatever FormClose() meets, so a failed write is reported but does not
    // keep the window open.
    FormClose();
    e->accept();
}

// Saves the settings on the way out. The log file is closed before the tests below, so that
// happens even when no library was opened.
void Tmainform::FormClose() {
    // A window can be closed more than once; the settings are written the first time only.
    if (closed_) return;
    closed_ = true;
    close_log_file(g);
    // A library created in this run counts as listed: its settings are kept.
    if ((g.library_count == 0 && !statseldlg->created()) || !g.library_opened) return;
    if (g.settings_changed) {
        platform::TIniFile stations(stations_ini_path(g));
        if (!write_stations_settings(g, stations))
            platform::message_box("Could not write to " + stations.file_name(),
                                  platform::MsgKind::error);
    }
    // pos() gives the frame's corner, the point that move() sets in place_window(). Taking the
    // inner area's corner instead would shift the window by the title bar's height on each run.
    const QPoint p = pos();
    g.window_left = p.x();
    g.window_top = p.y();
    platform::TIniFile station(library_ini_path(g));
    // Written even without settings_changed, as the window's place may be new.
    if (!write_library_settings(g, station))
        platform::message_box("Could not write to " + station.file_name(),
                              platform::MsgKind::error);
}

// Sits on the application object and so sees the events of other widgets too. Returning true
// swallows the event, which is how hints are switched off; everything else goes on to the base
// class.
bool Tmainform::eventFilter(QObject* o, QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        if (!g.show_hints) return true;
        // Hints stay 4 s whatever the desktop's own tool-tip time is.
        auto* w = qobject_cast<QWidget*>(o);
        // Only widgets with a tip and no duration of their own are handled; Qt reports an unset
        // duration as -1. The rest, such as tips belonging to list rows, take Qt's usual way.
        if (w && !w->toolTip().isEmpty() && w->toolTipDuration() < 0) {
            QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), w->toolTip(), w, {},
                               kHintMilliseconds);
            return true;
        }
    }
    return QMainWindow::eventFilter(o, e);
}

// The spectrum window: up to seven of a plot's traces cut to its time window,
// sensor types and comments, waveform math, the calculation with its data
// listing, the trace list and plot settings, the spectrum plot with its picks,
// the preview of the math results, and printing.
#pragma once

#include <QDialog>
#include <QImage>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "tessival/spectra/specplot.h"
#include "tessival/spectra/specpool.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPrinter;
class QPushButton;
class QRadioButton;
class QRubberBand;
class QScrollBar;
class QSpinBox;
class QTabWidget;

namespace tess {

// A paint box of the virtual screen: its picture lives in an image, drawn by
// the owner, shown on paint; the mouse goes to the owner.
class TTekBox : public QWidget {
    Q_OBJECT
  public:
    explicit TTekBox(QWidget* parent);
    QImage image;
    std::function<void()> on_resize;
    std::function<void(QMouseEvent*)> on_press, on_move, on_release;
    // Makes the image the widget's size (white).
    void fit_image();

  protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};

class Tspectrumdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tspectrumdlg(QWidget* parent = nullptr);
    ~Tspectrumdlg() override;

    // The window's opening steps without showing it: the virtual screen, the
    // caption, the pages, the lists (first time), the pool and the results.
    void prepare(const TPlotShell& shell, TDataSelection& sel, const std::string& caption_tail);
    // After the window closed: the results go, the plot record is forgotten.
    void finish();

    // Handlers, as the buttons call them.
    void calculate_spectra();
    void paint_spectrum();
    void repaint_preview();
    void tick_spectrum_preview();
    void print_picture();
    void add_spectrum_line(const std::string& text);
    // Calculate runs on a worker thread; true meanwhile.
    bool calculating() const { return job_ != nullptr; }
    // Runs on the worker wherever Calculate pauses (tests hold it there).
    static std::function<void()> calc_pause_hook;

    // How the printer is had: the default printer (none: "No Default Printer
    // Specified") and its set-up dialog; tests print to a PDF file instead.
    std::function<std::unique_ptr<QPrinter>()> printer_factory;
    std::function<bool(QPrinter&)> printer_setup;
    // The program's printer as set up (unset: the system's default printer).
    static std::function<std::unique_ptr<QPrinter>()> default_printer;

    const TSpectrumPool& pool() const { return pool_; }
    tanspectrumgroup* results() { return results_.get(); }
    const std::vector<TSpectrumItem>& items() const { return items_; }
    TSpectrumPlotSettings plot_settings() const;
    TPreviewState& preview_state() { return preview_; }
    // The lines of the data page.
    QStringList data_lines() const;

    QTabWidget* pc_spectrum = nullptr;
    QWidget *ts_setup = nullptr, *ts_preview = nullptr, *ts_data = nullptr, *ts_select = nullptr,
            *ts_plot = nullptr, *ts_time = nullptr;
    // Setup.
    QCheckBox *ck_logavg = nullptr, *ck_kaiser = nullptr, *ck_noprintdata = nullptr,
              *ck_datasetnames = nullptr, *ck_wavemath = nullptr, *ck_preview = nullptr;
    QScrollBar *sb_logsteps = nullptr, *sb_bands = nullptr, *sb_zoom = nullptr;
    QLabel *lb_logvalue = nullptr, *lb_bandvalue = nullptr, *lb_zoomvalue = nullptr;
    QComboBox* cbx_respall = nullptr;
    std::array<QComboBox*, 7> cbx_resp{};
    std::array<QLineEdit*, 7> edt_fn{}, edt_comment{};
    std::array<QComboBox*, 7> cbx_obs{}, cbx_m{};
    std::array<QLineEdit*, 7> edt_g{}, edt_mcomment{};
    std::array<QLabel*, 7> lb_minus{}, lb_x{};
    QPushButton *bt_calculate = nullptr, *bt_done = nullptr, *bt_erasecomments = nullptr,
                *bt_init = nullptr, *bt_recall = nullptr, *bt_gain1 = nullptr, *bt_silent = nullptr;
    // Preview.
    TTekBox* pb_preview = nullptr;
    QLineEdit *sp_toffs = nullptr, *sp_time = nullptr, *sp_amp = nullptr;
    QPushButton *bt_pdone = nullptr, *bt_pcancel = nullptr, *bt_prestore = nullptr,
                *bt_pplus = nullptr, *bt_pminus = nullptr, *bt_pprint = nullptr;
    QCheckBox* ck_autoscale = nullptr;
    // Data.
    QPlainTextEdit* memo_spectrumdata = nullptr;
    // Select.
    QListWidget* cbox_traceselect = nullptr;
    QLineEdit *edt_dBmax = nullptr, *edt_dBmin = nullptr, *edt_fmin = nullptr, *edt_fmax = nullptr,
              *edt_ftick = nullptr;
    QRadioButton *rb_acceleration = nullptr, *rb_velocity = nullptr, *rb_displacement = nullptr,
                 *rb_V = nullptr, *rb_pressure = nullptr;
    QCheckBox *ck_linfreq = nullptr, *ck_linyaxis = nullptr, *ck_nocross = nullptr,
              *ck_showhilo = nullptr, *ck_modes = nullptr, *ck_thd = nullptr,
              *ck_showratio = nullptr, *ck_lnm = nullptr;
    QComboBox* cb_lnmresponse = nullptr;
    QLabel* lb_lnmresponse = nullptr;
    QSpinBox* ud_colorbias = nullptr;
    QLabel* lb_vcolor = nullptr;
    QPushButton *bt_selectall = nullptr, *bt_recalllast = nullptr, *bt_clearpick = nullptr,
                *bt_deselectall = nullptr, *bt_print = nullptr, *bt_resize = nullptr;
    // Plot.
    TTekBox* pb_plot = nullptr;

  protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

  private:
    QWidget* build_setup();
    QWidget* build_preview();
    QWidget* build_data();
    QWidget* build_select();
    void fill_waveform_pool();
    void refresh_math_rows();
    std::array<TMathRow, 7> math_rows() const;
    std::string row_caption(int row) const;
    void update_items_from_list();
    void rebuild_trace_list();
    bool show_preview(std::array<TSpectrumTrace, kMaxSpectrumTraces>& slots);
    void preview_done(bool cancel);
    void read_preview_edits(bool schedule);
    void fill_preview_edits();
    void draw_preview_now();
    void plot_mouse_press(QMouseEvent* e);
    void plot_mouse_move(QMouseEvent* e);
    void plot_mouse_release(QMouseEvent* e);
    void preview_mouse_press(QMouseEvent* e);
    void preview_mouse_move(QMouseEvent* e);
    void preview_mouse_release(QMouseEvent* e);
    void log(const std::string& text);
    void unit_changed();
    // A line of the data listing from either thread: the worker's go to this
    // window's thread in the order written.
    void report(const std::string& text);
    // Calculate's work on a worker thread; returns once its end was handled.
    TCalcResult calculate_on_worker(const std::array<TMathRow, 7>& rows,
                                    const std::array<std::string, 7>& captions, TCalcOptions& o);

    class TWorkerJob* job_ = nullptr;
    // "don't show data", as the worker reads it while the listing runs.
    std::atomic<bool> no_data_{false};
    // Closed while calculating: the window goes once the work has ended.
    bool close_pending_ = false;

    const TPlotShell* shell_ = nullptr;
    TDataSelection* sel_ = nullptr;
    std::string caption_tail_;
    TSpectrumPool pool_;
    std::unique_ptr<tanspectrumgroup> results_;
    TSlotBuffers buffers_;
    std::vector<TSpectrumItem> items_;
    std::vector<bool> check_memory_;
    struct TRowMemory {
        int observed = 0, model = 0;
        std::string caption, gain = "1.0";
    };
    std::array<TRowMemory, 7> row_memory_{};
    bool first_open_done_ = false;
    bool filling_ = false;
    TPreviewState preview_;
    std::array<TSpectrumTrace, kMaxSpectrumTraces>* preview_slots_ = nullptr;
    QSize created_size_;
    // Rubber band of the plot and the preview (right button).
    QRubberBand* band_ = nullptr;
    QPoint band_start_;
    bool dragging_ = false;
    TTekBox* band_box_ = nullptr;
};

// The one spectrum window of the program (made on first use).
Tspectrumdlg& spectrum_window();
// From a plot's Spectrum menu entry: prepares and shows the window modally.
void open_spectrum_dialog(const TPlotShell& shell, TDataSelection& sel,
                          const std::string& caption_tail);

} // namespace tess

// What every status window shares: created once at start and hidden, never
// destroyed, by OK; toggled by its menu item (checked while it shows); placed
// at its first showing from its station.ini section and pulled onto a
// monitor; its show operation makes the next one-second tick poll when the
// member asks for it. The windows read their blocks from the global records
// and fill their labels from the headless models in status/model/.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "brannox/core/broxglob.h"
#include "brannox/core/settings.h"
#include "brannox/status/model/statpoll.h"

class QLabel;
class QPushButton;
class TEngine;

// The program's state the status windows read and the services they use.
struct TStatusEnv {
    TSessionGlobals& s;
    TDeviceGlobals& d;
    TEngine& engine;
    // station.ini's window places, read at start and written at exit.
    TWindowPlaces* places = nullptr;
    // Checks or unchecks a main-menu item by its name ("mn_gen").
    std::function<void(const std::string& item, bool checked)> check_menu_item;
    // The clock-processing time-zone offset of the token model, seconds.
    std::function<int32_t()> time_zone_offset;
};

// Shows a value in its label. A value label's accessible name is its member
// name, so the value also goes into its accessible description, where the
// accessibility bus (screen readers, the end-to-end driver) reads it.
void show_value(QLabel* label, const std::string& text);

class TStatusWindow : public QDialog {
    Q_OBJECT
  public:
    // `klass` names the member (status/model/statpoll.h).
    TStatusWindow(TStatusEnv& env, const char* klass, const char* design_caption,
                  QWidget* parent = nullptr);

    // The show operation: nothing while showing; otherwise prepare, show and,
    // when the member polls, make the next one-second tick poll at once.
    void show_status();
    // The menu item: hides a showing window, else the show operation.
    void toggle();

  protected:
    // Run by the show operation before the window shows.
    virtual void prepare() {}
    // The caption set at the first showing.
    virtual QString first_caption() const;
    // Run at every showing after the first-showing placement.
    virtual void every_showing() {}
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

    // A label pair "caption" + value in a grid; the value is named `name`.
    static QLabel* value_row(class QGridLayout* grid, int row, const char* caption,
                             const char* name, QLabel** caption_label = nullptr);

    TStatusEnv& env_;
    const TStatusMember& member_;
    bool first_showing_pending_ = true;
};

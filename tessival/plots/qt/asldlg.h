// ASL output of a plot window: the save dialog that names the files, then
// tessival/plots/aslout.h's writer over the plot's traces.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "tessival/plots/plotshell.h"

namespace tess {

struct TDataSelection;

class Tasldlg : public QWidget {
    Q_OBJECT
  public:
    explicit Tasldlg(QWidget* parent = nullptr);

    // The whole output: asks for the name in the ASL directory (the view
    // start's month, day, hour and minute proposed) and writes the files.
    void write_asl_files(const TPlotShell& shell, TDataSelection& sel);

    // The save dialog `aslsave`: given the proposed name and the folder, the
    // chosen path, empty when cancelled. Tests put their own in its place.
    std::function<std::string(const std::string& name, const std::string& folder)> choose_file;

  private:
    std::string run_aslsave(const std::string& name, const std::string& folder);
};

} // namespace tess

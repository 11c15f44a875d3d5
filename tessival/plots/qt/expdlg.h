// The miniSEED export of the waveform hour selection: the file named from
// the naming template and the chosen traces, asked for with the save
// dialog, filled by the reader record by record and closed when reading
// ends. The name and the file are tessival/plots/mseedexport.h's.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "tessival/plots/mseedexport.h"

namespace tess {

struct TDataSelection;
struct TViewerGlobals;

class Texpdlg : public QWidget {
    Q_OBJECT
  public:
    explicit Texpdlg(QWidget* parent = nullptr);

    // Names the file, asks for it and creates it: true when an export is
    // open. Several stations are exported only when the user agrees.
    bool open_export_file(TViewerGlobals& g, const TDataSelection& sel);
    void write_export_record(const uint8_t* record, int size);
    // Puts the file under its name and reports it ("Mini Seed File ...
    // Created", or "Could not Create " and the name).
    void close_export_file(TViewerGlobals& g);
    bool is_open() const { return file_.is_open(); }

    // The save dialog `expsave`: given the proposed name and the folder, the
    // chosen path, empty when cancelled. Tests put their own in its place.
    std::function<std::string(const std::string& name, const std::string& folder)> choose_file;

  private:
    std::string run_expsave(const std::string& name, const std::string& folder);
    TExportFile file_;
};

} // namespace tess

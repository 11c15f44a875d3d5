// Station libraries: the sections of the station list whose folder the viewer
// reads. The chooser's rules (which sections are listed, what a chosen name
// sets and enables), creating a library of the viewer's own with its folders
// and keys, and deleting one, limited to the library's own files and folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tess {

struct TViewerGlobals;

// The log kinds of a station library: numbered files of fixed-length records.
struct TLibraryLogKind {
    uint16_t record_length;
    uint8_t exponent;
    const char* name;
};
constexpr TLibraryLogKind kLibraryLogKinds[4] = {
    {256, 8, "MSGLOG"}, {128, 7, "DETLOG"}, {128, 7, "CALLOG"}, {256, 8, "TIMLOG"}};

// A name typed in the chooser's name box has at most this many characters.
constexpr int kLibraryNameLength = 15;

// What the chooser shows and enables.
struct TChooserView {
    std::vector<std::string> names; // the listed libraries, sorted
    int selected = -1;
    std::string name_text;              // the name box (set by apply only for "DOWNLOADS")
    std::string description, directory; // shown
    std::string description_label = "Library Description", name_label = "Library Name";
    bool open_enabled = false, create_enabled = false, delete_enabled = false;
    bool first_fill = false;
};

struct TLibraryResult {
    bool ok = false;
    bool made = false;              // Create made the folder (a later key may still have failed)
    std::string message;            // for the error box
    std::vector<std::string> notes; // for the message list
};

class TLibraryChooser {
  public:
    explicit TLibraryChooser(TViewerGlobals& g) : g_(g) {}

    // Lists the libraries of stations.ini and applies the preset: with
    // preset -1 the listed name equal to `preset_name`, else the first; with
    // another preset that item. Returns true when nothing is listed (the help
    // page then opens).
    bool fill(int preset, const std::string& preset_name);
    // Applies a name (upper-cased) to the view and the library fields.
    void apply(const std::string& name);
    // Creates a library of the viewer's own from the name box, description
    // and directory field; the directory field becomes the folder used.
    TLibraryResult create(const std::string& name_text, const std::string& description,
                          std::string& directory_field);
    // Deletes the library of the section: its own files and folders (never
    // anything outside its folder) and its section of stations.ini; then the
    // first listed library is selected and applied.
    TLibraryResult remove(const std::string& section);

    const TChooserView& view() const { return view_; }

  private:
    std::string stations_path() const;
    TViewerGlobals& g_;
    TChooserView view_;
};

// The sections a stations.ini text lists as libraries (upper-cased, sorted,
// each once): sources "dialup", and "V610" in sections with "_".
std::vector<std::string> list_libraries(const std::string& stations_text);

// Splits a library name: the section, the name before "_" and the data port
// after it (1 when "_" ends the name, 0 without "_" or without a digit).
void split_library_name(const std::string& name, std::string& library_name, int& data_port);

} // namespace tess

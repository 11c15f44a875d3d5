#include "mirva2/core/filters.h"

#include "common/firfile.h"
#include "platform/dirs.h"
#include "platform/msgbox.h"

namespace {

// The library keeps its own filters under these names; a user filter of the
// same name would never be chosen.
bool builtin_name(const std::string& name) {
    return name == "DEC10" || name == "VLP389" || name == "ULP379";
}

} // namespace

std::vector<lib610::TFirFilter> load_fir_filters(const std::string& program_dir) {
    fir::FirFileContents file =
        fir::read_fir_file(platform::join_path(program_dir, "fir"), fir::BadNumber::as_zero);
    // A definition that is refused or cut short is said once at start-up, so
    // the operator knows why a channel that names it has no filter.
    if (!file.problems.empty()) {
        std::string text;
        for (const std::string& problem : file.problems)
            text += (text.empty() ? "" : "\n") + problem;
        platform::message_box(text, platform::MsgKind::warning);
    }
    std::vector<lib610::TFirFilter> list;
    for (fir::FirDefinition& d : file.filters) {
        if (builtin_name(d.name)) continue;
        lib610::TFirFilter f;
        f.name = d.name;
        f.taps = d.points;
        f.coefficients = std::move(d.coefficients);
        f.gain = d.gain;
        f.delay = d.delay;
        f.decimation = d.decimation;
        list.push_back(std::move(f));
    }
    return list;
}

std::string nth_word(const std::string& line, int n) {
    return fir::get_word(line, n);
}

std::string nth_word_upper(const std::string& line, int n) {
    return fir::get_word_upper(line, n);
}

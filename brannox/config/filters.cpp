/*
 * Holds the FIR and IIR filters and runs the IIR ones. The FIR list starts with DEC10 and later
 * code relies on that: lookups return the first match, and file filters share DEC10's number 0
 * after reset_fir_ids until a token image gives them their own. fill_iir_coefficients designs a
 * section from its poles and corner, make_iir_cascade copies sections into stages with their own
 * histories, and iir_cascade_step sends each sample through the stages in order.
 */
#include "brannox/config/filters.h"

#include <cctype>
#include <cmath>

#include "common/firtable.h"
#include "common/iirdesign.h"
#include "platform/msgbox.h"

namespace {

struct TBuiltin {
    const char* name;
    uint8_t id;
    int points;
    const double* values;
    bool half; // the table keeps the first half; the rest mirrors it
    double delay;
};

const TBuiltin kBuiltins[] = {
    {"DEC10", 0, 400, fir::kDEC10Coefficients, true, 199.5},
    {"VLP389", 1, 389, fir::kVLP389Coefficients, false, 194.0},
    {"ULP379", 2, 379, fir::kULP379Coefficients, false, 189.0},
};

std::unique_ptr<TFirFilter> builtin_filter(const TBuiltin& b) {
    auto f = std::make_unique<TFirFilter>();
    f->name = b.name;
    f->id = b.id;
    f->points = b.points;
    f->gain = 1.0;
    f->delay = b.delay;
    f->decimation = 10;
    for (int i = 0; i < b.points; ++i) {
        // A mirrored table is read up to points / 2 and then backwards. For DEC10 with 400 points,
        // i = 199 reads entry 199, i = 200 reads 399 - 200 = 199 again, and i = 399 reads entry 0.
        int k = b.half && i >= b.points / 2 ? b.points - 1 - i : i;
        f->coefficients[size_t(i)] = b.values[k];
    }
    return f;
}

bool in_list(const TFirFilterList& list, const std::string& name) {
    for (const auto& f : list)
        if (f->name == name) return true;
    return false;
}

} // namespace

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The casts matter: toupper is undefined for negative values, which a plain char can give for
    // bytes above 127.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

void add_builtin_fir_filters(TFirFilterList& list) {
    for (const TBuiltin& b : kBuiltins)
        list.push_back(builtin_filter(b));
}

void load_fir_filters(TFirFilterList& list, const std::string& fir_path, const TLogSink& log) {
    auto announce = [&](const TFirFilter& f) {
        if (log)
            log("FIR filter " + f.name + " loaded with " + std::to_string(f.points) + " points.");
    };
    for (const TBuiltin& b : kBuiltins) {
        list.push_back(builtin_filter(b));
        announce(*list.back());
    }
    fir::FirFileContents file = fir::read_fir_file(fir_path, fir::BadNumber::stop);
    for (const fir::FirDefinition& d : file.filters) {
        // Names are compared as read (upper case): a second definition of a
        // name already held, built-in or not, is dropped without a word.
        if (in_list(list, d.name)) continue;
        auto f = std::make_unique<TFirFilter>();
        f->name = d.name;
        f->points = d.points;
        f->gain = d.gain;
        f->delay = d.delay;
        f->decimation = d.decimation;
        for (int i = 0; i < d.points; ++i)
            f->coefficients[size_t(i)] = d.coefficients[size_t(i)];
        list.push_back(std::move(f));
        announce(*list.back());
    }
    for (size_t i = 0; i < file.problems.size(); ++i) {
        // The conversion error that stopped reading is the platform's standard
        // message box; refusals of single definitions are log lines.
        if (file.bad_number && i + 1 == file.problems.size())
            platform::message_box(file.problems[i], platform::MsgKind::error);
        else if (log)
            log(file.problems[i]);
    }
}

void reset_fir_ids(TFirFilterList& list) {
    for (auto& f : list) {
        // Cleared first, so a number left by an earlier token image does not survive into the next
        // decode.
        f->id = 0;
        for (const TBuiltin& b : kBuiltins)
            if (f->name == b.name) f->id = b.id;
    }
}

TFirFilter* find_fir_by_id(const TFirFilterList& list, uint8_t id) {
    for (const auto& f : list)
        if (f->id == id) return f.get();
    return nullptr;
}

TFirFilter* find_fir_by_name(const TFirFilterList& list, const std::string& name) {
    for (const auto& f : list)
        if (same_name(f->name, name)) return f.get();
    return nullptr;
}

// ---------------------------------------------------------------- IIR

bool fill_iir_coefficients(TIirSection& sec) {
    TIirCoefficients c;
    const bool designed = design_iir_section(sec.poles, double(sec.corner), sec.high_pass != 0, c);
    sec.numerator = c.b;
    sec.denominator.fill(0);
    if (!designed) return false;
    // Held as -A: a step adds the feedback terms.
    sec.denominator[0] = 1;
    for (int i = 1; i <= sec.poles; ++i)
        sec.denominator[size_t(i)] = -c.a[size_t(i)];
    return true;
}

TIirCascade make_iir_cascade(const TTokenIirFilter& filter, int first, int last) {
    TIirCascade c;
    // Sections outside the array are skipped: first = -1 with last = 9 gives the four there are.
    // With first above last the cascade is empty and passes its input through.
    for (int k = std::max(first, 0); k <= last && k < kMaxIirSections; ++k) {
        TIirCascade::Stage st;
        st.section = filter.section[size_t(k)];
        c.stages.push_back(st);
    }
    // The gain goes on the first stage's copy only; on each stage it would be multiplied in
    // several times. The filter itself stays unchanged.
    if (!c.stages.empty())
        for (double& b : c.stages.front().section.numerator)
            b *= filter.gain;
    return c;
}

double iir_section_step(TIirCascade::Stage& st, double input) {
    // x and y have entries 0 to 8, so eight poles is the most a step can index.
    const int n = std::min<int>(st.section.poles, 8);
    st.x[0] = input;
    double y = 0;
    for (int i = 0; i <= n; ++i)
        y += st.section.numerator[size_t(i)] * st.x[size_t(i)];
    for (int i = 1; i <= n; ++i)
        y += st.section.denominator[size_t(i)] * st.y[size_t(i)];
    st.y[0] = y;
    // Shifted from the old end down, so each value is moved on before it is overwritten; the other
    // way round x[0] would fill the whole history. Afterwards x[1] and y[1] hold this step's input
    // and output for the next call.
    for (int i = n; i >= 1; --i) {
        st.x[size_t(i)] = st.x[size_t(i - 1)];
        st.y[size_t(i)] = st.y[size_t(i - 1)];
    }
    return y;
}

double iir_cascade_step(TIirCascade& c, double input) {
    double v = input;
    for (auto& st : c.stages)
        v = iir_section_step(st, v);
    return v;
}

TTokenIirFilter* find_iir_by_id(const TIirFilterList& list, uint8_t id) {
    for (const auto& f : list)
        if (f->id == id) return f.get();
    return nullptr;
}

TTokenIirFilter* find_iir_by_name(const TIirFilterList& list, const std::string& name) {
    for (const auto& f : list)
        if (same_name(f->name, name)) return f.get();
    return nullptr;
}

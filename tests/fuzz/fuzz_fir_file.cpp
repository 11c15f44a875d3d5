// The FIR filter file `fir` as the operator leaves it, read the way Mirva2
// reads it (a value that is not a number taken as 0) and the way Brannox
// does (reading stops there): every definition taken has 1 to 400 points,
// as many coefficients, a name of at most 31 upper-case characters, and a
// symmetric definition mirrors its listed half.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/firfile.h"

namespace {

void check(const fir::FirFileContents& file) {
    for (const fir::FirDefinition& f : file.filters) {
        if (f.points < 1 || f.points > fir::kMaxPoints ||
            f.coefficients.size() != size_t(f.points) || f.name.size() > fir::kMaxNameLength)
            __builtin_trap();
        for (char c : f.name)
            if (std::islower(static_cast<unsigned char>(c))) __builtin_trap();
        if (!f.delay_given)
            for (size_t k = 0; k < f.coefficients.size(); ++k) {
                const double a = f.coefficients[k],
                             b = f.coefficients[f.coefficients.size() - 1 - k];
                // NaN compares unequal to itself; the mirror holds the same bits.
                if (a != b && !(a != a && b != b)) __builtin_trap();
            }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(fir::parse_fir_text(text, fir::BadNumber::as_zero));
    check(fir::parse_fir_text(text, fir::BadNumber::stop));
    return 0;
}

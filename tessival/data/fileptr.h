// A C file that closes itself.
#pragma once

#include <cstdio>
#include <memory>

namespace tess {

struct TFileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

} // namespace tess

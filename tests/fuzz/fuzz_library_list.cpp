// The station list as the library chooser reads it: any text, any line ends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tessival/data/library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& name : tess::list_libraries(text)) {
        std::string library;
        int port = -1;
        tess::split_library_name(name, library, port);
        if (port < 0 || port > 9 || library.size() > name.size()) __builtin_trap();
    }
    return 0;
}

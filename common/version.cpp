#include "common/version.h"

std::string version_text(unsigned major, unsigned minor, unsigned release, unsigned build) {
    return std::to_string(major) + "." + std::to_string(minor) + std::to_string(release) +
           " Build " + std::to_string(build);
}

std::string load_version_info(const std::string& label_text) {
#if defined(V610_VERSION_MAJOR) && defined(V610_VERSION_MINOR) && defined(V610_VERSION_RELEASE) && \
    defined(V610_VERSION_BUILD)
    (void)label_text;
    return version_text(V610_VERSION_MAJOR, V610_VERSION_MINOR, V610_VERSION_RELEASE,
                        V610_VERSION_BUILD);
#else
    return label_text;
#endif
}

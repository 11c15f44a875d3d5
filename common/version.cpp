/*
 * Four version numbers become display text in one of two layouts, and both loaders pass their
 * layout to one helper that tests the build's macros.
 */
#include "common/version.h"

namespace {

using Format = std::string (*)(unsigned, unsigned, unsigned, unsigned);

// The build's numbers in the given form, or the label's own text.
std::string built_version(Format format, const std::string& label_text) {
#if defined(V610_VERSION_MAJOR) && defined(V610_VERSION_MINOR) && defined(V610_VERSION_RELEASE) && \
    defined(V610_VERSION_BUILD)
    (void)label_text;
    // Reached only when all four macros are defined; if one is missing, both loaders give back the
    // label's text.
    return format(V610_VERSION_MAJOR, V610_VERSION_MINOR, V610_VERSION_RELEASE, V610_VERSION_BUILD);
#else
    (void)format;
    return label_text;
#endif
}

} // namespace

std::string version_text(unsigned major, unsigned minor, unsigned release, unsigned build) {
    // Minor and release run together, so 1, 22, 6 and 1, 2, 26 both read 1.226.
    return std::to_string(major) + "." + std::to_string(minor) + std::to_string(release) +
           " Build " + std::to_string(build);
}

std::string load_version_info(const std::string& label_text) {
    return built_version(version_text, label_text);
}

std::string dotted_version_text(unsigned major, unsigned minor, unsigned release, unsigned build) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) +
           " Build " + std::to_string(build);
}

std::string load_dotted_version_info(const std::string& label_text) {
    return built_version(dotted_version_text, label_text);
}

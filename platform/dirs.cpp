/*
 * Works out the program, configuration and cache directories from a switch or the environment,
 * with the path helpers this needs. Only program_dir creates the directory it returns; config_dir
 * and cache_dir just build the name.
 */
#include "platform/dirs.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace platform {

namespace {

std::string env_or(const char* var, const std::string& fallback) {
    const char* v = std::getenv(var);
    // A variable that is set but empty counts as unset.
    return (v && *v) ? std::string(v) : fallback;
}

std::string home() {
    return env_or("HOME", "/tmp");
}

std::string strip_slash(std::string s) {
    // A lone "/" is kept, so the root never turns into an empty path.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

} // namespace

bool make_dirs(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    if (dir_exists(path)) return true;
    size_t slash = path.find_last_of('/');
    // Parents come first; a failure there needs no check, because the mkdir below then fails too.
    if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash), mode);
    // EEXIST covers another process creating the path after the check above; dir_exists then turns
    // down a plain file of that name.
    return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST ? dir_exists(path) : false;
}

std::string program_dir(const std::string& wd_switch) {
    std::string dir;
    if (!wd_switch.empty())
        dir = wd_switch;
    else if (const char* h = std::getenv("V610_HOME"); h && *h)
        dir = h;
    else
        dir = env_or("XDG_DATA_HOME", home() + "/.local/share") + "/v610";
    dir = strip_slash(dir);
    make_dirs(dir);
    return dir;
}

std::string config_dir() {
    return env_or("XDG_CONFIG_HOME", home() + "/.config") + "/v610";
}

std::string cache_dir() {
    return env_or("XDG_CACHE_HOME", home() + "/.cache") + "/v610";
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    if (dir.empty()) return name;
    std::string d = strip_slash(dir);
    return d == "/" ? d + name : d + "/" + name;
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool dir_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace platform

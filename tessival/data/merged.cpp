#include "merged.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "IndexFile.h"
#include "byteorder.h"
#include "utils.h"

namespace tess {

namespace {

bool is_data_type(uint8_t t) { return t == 'D' || t == 'M' || t == 'Q' || t == 'R'; }

std::string without_blanks(const uint8_t* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0) s += char(p[i]);
    return s;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

std::string file_name_part(const std::string& path) {
    const size_t k = path.find_last_of('/');
    return k == std::string::npos ? path : path.substr(k + 1);
}

} // namespace

bool read_dataset_record(TViewerGlobals& g, int dataset, uint32_t ref, uint8_t* buffer) {
    TFetchCache& c = g.fetch;
    const int file_index = ref_file(ref);
    const uint32_t record = ref_record(ref);
    if (dataset < 0 || size_t(dataset) >= g.active_datasets.size() ||
        !g.active_datasets[size_t(dataset)]) {
        add_log_line(g, "Cannot open source file ");
        return true;
    }
    TDataSetNode& node = *g.active_datasets[size_t(dataset)];
    const int sources = int(le32(node.header.data() + hdr::source_count));
    if (file_index >= sources || file_index >= kMaxSourceFiles) {
        add_log_line(g, "Cannot open source file ");
        return true;
    }
    const TSourceEntry entry = load_source_entry(node.header.data(), file_index);
    const std::string path = source_path(node, file_index);

    int slot = -1;
    if (file_index == c.last_file && dataset == c.last_dataset && c.last_slot >= 0 &&
        c.slots[size_t(c.last_slot)].file) {
        slot = c.last_slot;
    } else {
        for (size_t k = 0; k < c.slots.size(); ++k) {
            TFetchSlot& s = c.slots[k];
            if (s.file && s.file_index == file_index && s.dataset == dataset) {
                slot = int(k);
                break;
            }
            if (s.file) ++s.age;
        }
        if (slot < 0) {
            // Reuse the first empty slot, else the one read longest ago.
            for (size_t k = 0; k < c.slots.size() && slot < 0; ++k)
                if (!c.slots[k].file) slot = int(k);
            if (slot < 0) {
                slot = 0;
                for (size_t k = 1; k < c.slots.size(); ++k)
                    if (c.slots[k].age > c.slots[size_t(slot)].age) slot = int(k);
            }
            TFetchSlot& s = c.slots[size_t(slot)];
            s.file.reset();
            s.file_index = s.dataset = s.age = -1;
            if (c.last_slot == slot) c.last_slot = c.last_file = c.last_dataset = -1;
            TFilePtr f(std::fopen(path.c_str(), "rb"));
            if (!f) {
                add_log_line(g, "Cannot open source file " + path);
                return true;
            }
            // A file changed since it was indexed would be read at stale offsets.
            struct stat st {};
            if (fstat(fileno(f.get()), &st) != 0 || uint32_t(st.st_size / 64) != entry.blocks ||
                dos_date_time(st.st_mtime) != entry.age) {
                add_log_line(g, "Source file " + path +
                                    " has changed since it was indexed, re-index the DataSet");
                return true;
            }
            s.file = std::move(f);
            s.file_index = file_index;
            s.dataset = dataset;
        }
    }
    if (entry.exponent < 8 || entry.exponent > 14) {
        add_log_line(g, "File " + path + " has an Invalid Record Length");
        return true;
    }
    set_record_size(g, entry.exponent);
    TFetchSlot& s = c.slots[size_t(slot)];
    c.last_slot = slot;
    c.last_file = file_index;
    c.last_dataset = dataset;
    s.age = 0;
    const uint64_t at = uint64_t(record) * uint64_t(g.record_blocks) * 64;
    if (uint64_t(entry.blocks) * 64 < at + uint64_t(g.record_length) ||
        std::fseek(s.file.get(), long(at), SEEK_SET) != 0 ||
        std::fread(buffer, 1, size_t(g.record_length), s.file.get()) != size_t(g.record_length)) {
        add_log_line(g, "Cannot read record " + std::to_string(record) + " of source file " + path);
        return true;
    }
    return false;
}

void close_source_files(TViewerGlobals& g) {
    for (TFetchSlot& s : g.fetch.slots) {
        s.file.reset();
        s.file_index = s.dataset = s.age = -1;
    }
    g.fetch.last_file = g.fetch.last_slot = g.fetch.last_dataset = -1;
}

bool examine_source_file(const std::string& path, TFileNode& node) {
    TFilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) return false;
    uint8_t b[64];
    if (std::fread(b, 1, 64, f.get()) != 64) return false;
    if (b[6] == 'V') {
        const int exponent = b[20] - '0';
        if (exponent < 8 || exponent > 14) return false;
        if (std::fseek(f.get(), 1L << exponent, SEEK_SET) != 0 ||
            std::fread(b, 1, 64, f.get()) != 64)
            return false;
    }
    if (!is_data_type(b[6])) return false;
    struct stat st {};
    if (fstat(fileno(f.get()), &st) != 0) return false;
    node.path = path;
    node.station = without_blanks(b + 8, 5);
    node.network = without_blanks(b + 18, 2);
    node.exponent = b[54];
    node.blocks = uint32_t(st.st_size / 64);
    node.age = dos_date_time(st.st_mtime);
    return true;
}

void scan_search_paths(TViewerGlobals& g) {
    g.files.clear();
    g.abort_flag = false;
    for (const TSearchPath& sp : g.search_paths) {
        if (!sp.active) continue;
        add_log_line(g, "..scanning direcory " + sp.path);
        DIR* dir = opendir(sp.path.c_str());
        if (!dir) continue;
        std::vector<std::string> names;
        while (dirent* e = readdir(dir)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            pump_events(g);
            if (g.abort_flag) {
                add_log_line(g, "...aborted");
                return;
            }
            const std::string path = sp.path + "/" + n;
            struct stat st {};
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            TFileNode node;
            if (!examine_source_file(path, node)) continue;
            add_log_line(g, "..found " + n);
            g.files.push_back(node);
        }
    }
}

std::string find_dataset_references(TViewerGlobals& g, const std::string& excluded,
                                    const std::string& path, bool count_only) {
    const std::string wanted = upper(path);
    int count = 0;
    std::string names;
    for (TDataSetNode& node : g.dataset_list) {
        if (node.file_name == excluded) continue;
        if (!load_dataset_body(g, node, false)) continue;
        const int sources = int(le32(node.header.data() + hdr::source_count));
        for (int k = 0; k < sources && k < kMaxSourceFiles; ++k) {
            if (upper(source_path(node, k)) != wanted) continue;
            ++count;
            const std::string add = names.empty() ? node.file_name : "," + node.file_name;
            if (names.size() + add.size() + path.size() < 250) names += add;
            break;
        }
    }
    return count_only ? std::to_string(count) : names;
}

std::string propose_dataset_name(const TViewerGlobals& g, int checked,
                                 const std::string& first_path) {
    if (checked <= 0) return "";
    const std::string name = file_name_part(first_path);
    if (checked == 1) return name;
    const std::string stem = name.substr(0, 27);
    for (int n = 1; n <= 500; ++n) {
        const std::string candidate = stem + "_" + std::to_string(n);
        struct stat st {};
        if (stat((g.data_dir + candidate).c_str(), &st) != 0) return candidate;
    }
    return "";
}

} // namespace tess

/*
 * Finds miniSEED source files, lists and groups them for indexing, and fetches single records from
 * them for a DataSet. A scan of the search paths fills g.files; the lists, checks and indexing
 * rounds then name files by their index in it, so a new scan makes indexes held from before stale.
 * A fetch splits a reference into file and record number, finds or opens the file in a small cache
 * of slots, and reads one record at the length noted in the DataSet's header. The size and time
 * that identify an unchanged file are computed alike in the scan and in the fetch.
 */
#include "tessival/data/merged.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "common/byteorder.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/tessglobals.h"
#include "tessival/data/utils.h"

namespace tess {

namespace {

bool is_data_type(uint8_t t) {
    return t == 'D' || t == 'M' || t == 'Q' || t == 'R';
}

// Drops blanks and NULs wherever they stand, not just at the end, so padded header codes compare
// equal as plain strings.
std::string without_blanks(const uint8_t* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0) s += char(p[i]);
    return s;
}

std::string file_name_part(const std::string& path) {
    const size_t k = path.find_last_of('/');
    return k == std::string::npos ? path : path.substr(k + 1);
}

} // namespace

// Returns true on failure, after adding a line to the log, and false once `buffer` holds the
// record. The buffer needs room for the longest record a DataSet may have, since the length is
// known only from the source entry: exponents up to 14 are accepted, which is 16384 bytes.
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
    // The second test bounds the lookup by the size of the source table even when the count in the
    // header is larger than the table.
    if (file_index >= sources || file_index >= kMaxSourceFiles) {
        add_log_line(g, "Cannot open source file ");
        return true;
    }
    const TSourceEntry entry = load_source_entry(node.header.data(), file_index);
    const std::string path = source_path(node, file_index);

    int slot = -1;
    // Records of one run mostly come from the same file, so the slot used last is tried before the
    // search. The file test matters because a slot can have been emptied since.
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
            // Open slots passed over in the search grow older by one, which is what the choice of
            // a slot to reuse compares.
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
            // The slot is emptied before the new file is opened, so each failure below leaves it
            // free rather than holding a file under the wrong key.
            s.file.reset();
            s.file_index = s.dataset = s.age = -1;
            // The shortcut above must forget a slot that changes hands. Otherwise a new file
            // stored here, followed by the return for a bad exponent, would leave the old file's
            // key pointing at the new file's handle.
            if (c.last_slot == slot) c.last_slot = c.last_file = c.last_dataset = -1;
            TFilePtr f(std::fopen(path.c_str(), "rb"));
            if (!f) {
                add_log_line(g, "Cannot open source file " + path);
                return true;
            }
            // A file changed since it was indexed would be read at stale offsets.
            struct stat st {};
            // Size in 64-byte blocks and DOS time are worked out as in examine_source_file, so an
            // untouched file matches its entry exactly. The test runs only on opening; a file
            // already in a slot is not tested again.
            if (fstat(fileno(f.get()), &st) != 0 || uint32_t(st.st_size / 64) != entry.blocks ||
                dos_date_time(st.st_mtime) != entry.age) {
                add_log_line(g, "Source file " + path +
                                    " has changed since it was indexed, re-index the DataSet");
                return true;
            }
            // Only a file that passed the test enters the cache, together with the two numbers
            // that later searches compare.
            s.file = std::move(f);
            s.file_index = file_index;
            s.dataset = dataset;
        }
    }
    if (entry.exponent < 8 || entry.exponent > 14) {
        add_log_line(g, "File " + path + " has an Invalid Record Length");
        return true;
    }
    // Must come before the offset is computed, as the block count and length used below belong to
    // this file and may differ from those of the file read before.
    set_record_size(g, entry.exponent);
    TFetchSlot& s = c.slots[size_t(slot)];
    c.last_slot = slot;
    c.last_file = file_index;
    c.last_dataset = dataset;
    s.age = 0;
    // Computed in 64 bits so that large files do not overflow. With 4096-byte records of 64
    // blocks, record 10 starts at 10 * 64 * 64 = 40960, and the file must have at least 45056
    // bytes, or 704 blocks, to hold it.
    const uint64_t at = uint64_t(record) * uint64_t(g.record_blocks) * 64;
    if (uint64_t(entry.blocks) * 64 < at + uint64_t(g.record_length) ||
        std::fseek(s.file.get(), long(at), SEEK_SET) != 0 ||
        std::fread(buffer, 1, size_t(g.record_length), s.file.get()) != size_t(g.record_length)) {
        add_log_line(g, "Cannot read record " + std::to_string(record) + " of source file " + path);
        return true;
    }
    return false;
}

// Slots are keyed by the DataSet's position in the active list, so they must not outlive a change
// of that list: the same number could then mean another DataSet. Calling it with nothing open does
// no harm.
void close_source_files(TViewerGlobals& g) {
    for (TFetchSlot& s : g.fetch.slots) {
        s.file.reset();
        s.file_index = s.dataset = s.age = -1;
    }
    g.fetch.last_file = g.fetch.last_slot = g.fetch.last_dataset = -1;
}

// Fills `node` only when all tests have passed; on false it is left as it was. A file shorter than
// 64 bytes is refused.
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
    // The type is tested on the block read last: the file's first one, or the one after a leading
    // volume header.
    if (!is_data_type(b[6])) return false;
    struct stat st {};
    if (fstat(fileno(f.get()), &st) != 0) return false;
    node.path = path;
    node.station = without_blanks(b + 8, 5);
    node.network = without_blanks(b + 18, 2);
    // In a record whose 48-byte header is directly followed by blockette 1000, byte 54 is the
    // record length as a power of two. It is stored as found, without a range check, so users of
    // the node must check it.
    node.exponent = b[54];
    node.blocks = uint32_t(st.st_size / 64);
    node.age = dos_date_time(st.st_mtime);
    return true;
}

// Looks at the regular files directly in each active directory and does not go down into
// subdirectories. A directory that cannot be opened is passed over.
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
        // readdir gives names in no fixed order; sorting makes the indexes in g.files repeatable
        // from one scan to the next.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            // Lets the user interface run between files, which gives a stop request the chance to
            // set the flag tested next. Files found up to then stay in the list.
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

// Searches the DataSets other than `excluded` for one that uses the source file `path`. The result
// is their number as text with `count_only`, otherwise their names joined by commas. A DataSet
// whose body cannot be loaded is left out of both.
std::string find_dataset_references(TViewerGlobals& g, const std::string& excluded,
                                    const std::string& path, bool count_only) {
    // Paths keep their case: the same text names the same file.
    int count = 0;
    std::string names;
    for (TDataSetNode& node : g.dataset_list) {
        if (node.file_name == excluded) continue;
        if (!load_dataset_body(g, node, false)) continue;
        const int sources = int(le32(node.header.data() + hdr::source_count));
        for (int k = 0; k < sources && k < kMaxSourceFiles; ++k) {
            if (source_path(node, k) != path) continue;
            ++count;
            const std::string add = names.empty() ? node.file_name : "," + node.file_name;
            // Names and path together stay below 250 characters: a path of 100 leaves 149 for the
            // names. A name that does not fit is skipped, while a shorter one after it may still
            // be added, so the list can hold fewer names than the count.
            if (names.size() + add.size() + path.size() < 250) names += add;
            // One match is enough, so a DataSet that lists the path twice counts once.
            break;
        }
    }
    return count_only ? std::to_string(count) : names;
}

// Gives indexes into g.files in display order and writes the reverse mapping into list_line: when
// shown[2] is 7, file 7 has list_line 2. A file that is not shown keeps -1.
std::vector<int> list_source_files(TViewerGlobals& g, TFileOrder order) {
    scan_dataset_directory(g);
    std::vector<int> shown;
    for (size_t k = 0; k < g.files.size(); ++k) {
        g.files[k].list_line = -1;
        // The Modified order shows only files whose time is positive as a signed number, so files
        // without a time (0) are left out.
        if (order != TFileOrder::Modified || int32_t(g.files[k].age) > 0) shown.push_back(int(k));
    }
    auto& f = g.files;
    switch (order) {
    case TFileOrder::Station:
        // Smallest network, then station; files of one station in list order.
        std::stable_sort(shown.begin(), shown.end(), [&](int a, int b) {
            return std::tie(f[size_t(a)].network, f[size_t(a)].station) <
                   std::tie(f[size_t(b)].network, f[size_t(b)].station);
        });
        break;
    case TFileOrder::FileName:
        std::stable_sort(shown.begin(), shown.end(),
                         [&](int a, int b) { return f[size_t(a)].path < f[size_t(b)].path; });
        break;
    case TFileOrder::Modified:
        // Newest first. The year sits in the highest bits, then month, day and time, so comparing
        // the packed numbers compares the times.
        std::stable_sort(shown.begin(), shown.end(), [&](int a, int b) {
            return int32_t(f[size_t(a)].age) > int32_t(f[size_t(b)].age);
        });
        break;
    }
    for (size_t k = 0; k < shown.size(); ++k)
        f[size_t(shown[k])].list_line = int(k);
    return shown;
}

// Builds one line of fixed columns: path, station from column 62, then date, size, record length
// and `used`.
std::string format_file_line(const TFileNode& node, int used) {
    std::string path = node.path;
    if (path.size() > 58) {
        // Keeps the last 58 characters and cuts them at their first slash, so the shown part
        // starts with a whole name. With the three dots that is at most 61 characters, which
        // leaves a blank before the station column.
        path = path.substr(path.size() - 58);
        const size_t slash = path.find('/');
        if (slash != std::string::npos) path = path.substr(slash);
        path = "..." + path;
    }
    std::string s = path;
    if (s.size() < 62) s.resize(62, ' ');
    s += node.network + "-" + node.station;
    if (s.size() < 71) s.resize(71, ' ');
    // DOS date and time: years since 1980, month, day; hours, minutes.
    const uint32_t a = node.age;
    char b[80];
    // The size is in megabytes: 16384 blocks of 64 bytes are 1048576 bytes.
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u %6.1f", 1980 + (a >> 25), (a >> 21) & 15,
                  (a >> 16) & 31, (a >> 11) & 31, (a >> 5) & 63, double(node.blocks) / 16384.0);
    s += b;
    // The exponent comes unchecked from the file, and a shift by a negative or too large count is
    // undefined, so such values give length 0.
    const int length = node.exponent >= 0 && node.exponent < 31 ? 1 << node.exponent : 0;
    s += length < 1024 ? "  " + std::to_string(length / 100)
                       : " " + std::to_string(length / 1000) + "K";
    s += "  " + std::to_string(used);
    return s;
}

int index_all(TViewerGlobals& g, const std::vector<int>& display, bool together,
              const std::string& description,
              const std::function<void(const std::vector<size_t>& lines)>& on_round) {
    g.abort_flag = false;
    g.indexing = true;
    std::vector<bool> used(display.size(), false);
    int built = 0;
    for (size_t line = 0; line < display.size() && !g.abort_flag; ++line) {
        if (used[line]) continue;
        const TFileNode& first = g.files[size_t(display[line])];
        std::vector<std::string> sources{first.path};
        std::vector<size_t> lines{line};
        used[line] = true;
        for (size_t k = line + 1;
             together && k < display.size() && sources.size() < size_t(kMaxSourceFiles); ++k) {
            const TFileNode& n = g.files[size_t(display[k])];
            if (used[k] || n.network != first.network || n.station != first.station) continue;
            sources.push_back(n.path);
            lines.push_back(k);
            used[k] = true;
        }
        // `first` refers into g.files and `display` holds indexes into it, so the callback must
        // not rescan or change that list.
        if (on_round) on_round(lines);
        const std::string name = propose_dataset_name(g, int(sources.size()), first.path);
        // No free name was found; the round's files are passed over and the next round goes on.
        if (name.empty()) continue;
        g.description_text = description;
        if (build_dataset(g, name, sources)) ++built;
    }
    g.indexing = false;
    return built;
}

// A single file lends its own name, whether or not it is taken already. Several files get the
// first 27 characters plus a number, at most 31 characters in all: for "ANMO.D" with "ANMO.D_1"
// present the answer is "ANMO.D_2". The result is empty when nothing is checked or all 500 numbers
// are taken.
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

namespace {

bool same_station(const TFileNode& a, const TFileNode& b) {
    return a.network == b.network && a.station == b.station;
}

int checked_count(const std::vector<TFileLine>& lines) {
    return int(
        std::count_if(lines.begin(), lines.end(), [](const TFileLine& l) { return l.checked; }));
}

} // namespace

// The lowest index in g.files, which need not be the topmost checked line when the list is sorted
// another way. Gives -1 when nothing is checked.
int first_checked_file(const std::vector<TFileLine>& lines) {
    int first = -1;
    for (const TFileLine& l : lines)
        if (l.checked && (first < 0 || l.file < first)) first = l.file;
    return first;
}

// To be called after a check changes. Past the limit the highlighted line, taken as the one just
// checked, loses its check again. The checked file with the highest index then decides the
// station, and only lines of that station stay enabled; with nothing checked all are. Returns the
// number of checked lines.
int apply_file_checks(const TViewerGlobals& g, std::vector<TFileLine>& lines, int highlighted) {
    if (checked_count(lines) > kMaxCheckedFiles && highlighted >= 0 &&
        size_t(highlighted) < lines.size())
        lines[size_t(highlighted)].checked = false;
    int last = -1;
    for (const TFileLine& l : lines)
        if (l.checked && l.file > last) last = l.file;
    for (TFileLine& l : lines)
        l.enabled = last < 0 || same_station(g.files[size_t(l.file)], g.files[size_t(last)]);
    return checked_count(lines);
}

// Extends the checks to more files of the station of the first checked line, up to the limit, and
// returns the last checked line, or -1 when nothing was checked to start from.
int select_file_group(const TViewerGlobals& g, std::vector<TFileLine>& lines, TGroupSelect how) {
    int first_line = -1, last_line = -1;
    for (size_t k = 0; k < lines.size(); ++k)
        if (lines[k].checked) {
            if (first_line < 0) first_line = int(k);
            last_line = int(k);
        }
    if (first_line < 0) return -1;
    // Taken before any check is cleared below, since the station could not be found from the
    // checks afterwards.
    const TFileNode& station = g.files[size_t(lines[size_t(first_line)].file)];
    auto of_station = [&](size_t k) {
        return same_station(g.files[size_t(lines[k].file)], station);
    };
    size_t from = 0;
    if (how == TGroupSelect::FromChecked) from = size_t(first_line) + 1;
    if (how == TGroupSelect::Next64) {
        from = size_t(last_line) + 1;
        bool more = false;
        for (size_t k = from; k < lines.size() && !more; ++k)
            more = !lines[k].checked && of_station(k);
        // The old group is cleared only when unchecked files of the station follow it. At the end
        // of the list the current group therefore stays checked instead of leaving nothing.
        if (more)
            for (TFileLine& l : lines)
                l.checked = false;
    }
    // Checks that are still set count towards the limit; after the clearing above this is 0 and a
    // full new group can be taken.
    int n = checked_count(lines);
    for (size_t k = from; k < lines.size() && n < kMaxCheckedFiles; ++k) {
        if (lines[k].checked || !of_station(k)) continue;
        lines[k].checked = true;
        ++n;
    }
    int last = -1;
    for (size_t k = 0; k < lines.size(); ++k)
        if (lines[k].checked) last = int(k);
    // The checks were set directly, so the enabled states have to be brought into line; -1 means
    // no line gives up its check.
    apply_file_checks(g, lines, -1);
    return last;
}

// The highlighted file comes first if it is checked, the others follow by their index in g.files:
// with 2, 4 and 7 checked and 7 highlighted the order is 7, 2, 4. Without a checked highlight
// `lead` stays -1, which matches no file, so none is dropped.
std::vector<std::string> selected_sources(const TViewerGlobals& g,
                                          const std::vector<TFileLine>& lines, int highlighted) {
    std::vector<std::string> out;
    int lead = -1;
    if (highlighted >= 0 && size_t(highlighted) < lines.size() &&
        lines[size_t(highlighted)].checked) {
        lead = lines[size_t(highlighted)].file;
        out.push_back(g.files[size_t(lead)].path);
    }
    std::vector<int> files;
    for (const TFileLine& l : lines)
        if (l.checked && l.file != lead) files.push_back(l.file);
    std::sort(files.begin(), files.end());
    for (int f : files) {
        if (out.size() >= size_t(kMaxCheckedFiles)) break;
        out.push_back(g.files[size_t(f)].path);
    }
    return out;
}

} // namespace tess

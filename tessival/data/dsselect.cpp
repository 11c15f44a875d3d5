/*
 * Builds the DataSet list and its detail texts from the nodes in g.dataset_list and carries out
 * group matching, check counting and deletion. Most texts come from the index header kept in each
 * node; details and source lines load the body first and give up when that fails. Check marks live
 * in both the list line and its node: list_datasets copies them from node to line, count_checked
 * writes them back. Lines hold raw node pointers, so a list must be built again after
 * delete_dataset.
 */
#include "tessival/data/dsselect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/byteorder.h"
#include "common/textutil.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/merged.h"
#include "tessival/data/tessglobals.h"
#include "tessival/data/utils.h"

namespace tess {

namespace {

using textutil::upper;

// The first byte is the length and the text follows it. The length is capped at the field's size,
// so a damaged count cannot carry the read into the next field.
std::string short_string(const uint8_t* p, size_t max) {
    return std::string(reinterpret_cast<const char*>(p + 1), std::min<size_t>(p[0], max));
}

std::string description(const TDataSetNode& n) {
    return short_string(n.header.data() + hdr::description, 255);
}

using textutil::trim;

int32_t header_int(const TDataSetNode& n, int at) {
    return int32_t(le32(n.header.data() + at));
}

} // namespace

std::string dataset_note(const TDataSetNode& node) {
    const std::string d = description(node);
    // substr throws when its start lies past the end, hence the length test; a description of 42
    // characters or fewer has no note.
    return d.size() > 42 ? d.substr(42, 27) : std::string();
}

bool obsolete_index(const TDataSetNode& node) {
    return node.header[hdr::version] != kIndexVersion;
}

std::string dataset_line_text(const TDataSetNode& node) {
    std::string name = node.file_name;
    // The tail is kept rather than the head: a name of 34 characters loses its first four. Padding
    // to 30 keeps the descriptions in one column.
    if (name.size() > 30) name = name.substr(name.size() - 30);
    name.resize(30, ' ');
    return name + " " +
           (obsolete_index(node) ? " OBSOLETE INDEX FILE, RE-INDEX" : description(node));
}

std::vector<TDataSetLine> list_datasets(TViewerGlobals& g, TDataSetOrder order,
                                        const std::string& check_name) {
    std::vector<TDataSetNode*> nodes;
    for (TDataSetNode& n : g.dataset_list) {
        // Reset for every node first, because the time orders drop some nodes and those must not
        // keep a line number from an earlier list.
        n.list_line = -1;
        // Saved before any line is built, since the loop below overwrites n->checked; both the
        // partition and the final marks use this copy.
        if (order == TDataSetOrder::Checked) n.checked_kept = n.checked;
        nodes.push_back(&n);
    }
    auto key_order = [&](auto key) {
        std::stable_sort(nodes.begin(), nodes.end(),
                         [&](TDataSetNode* a, TDataSetNode* b) { return key(a) < key(b); });
    };
    // Newest first. Nodes whose value is zero or negative as a signed 32-bit number are taken out
    // of the list, not sorted to its end. Equal values keep the order of g.dataset_list, as the
    // sort is stable.
    auto descending = [&](auto value) {
        nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                                   [&](TDataSetNode* n) { return value(n) <= 0; }),
                    nodes.end());
        std::stable_sort(nodes.begin(), nodes.end(),
                         [&](TDataSetNode* a, TDataSetNode* b) { return value(a) > value(b); });
    };
    switch (order) {
    case TDataSetOrder::Name:
        key_order([](TDataSetNode* n) { return n->file_name; });
        break;
    case TDataSetOrder::Station:
        key_order([](TDataSetNode* n) {
            return std::pair(short_string(n->header.data() + hdr::network, 2),
                             short_string(n->header.data() + hdr::station, 5));
        });
        break;
    case TDataSetOrder::Created:
        descending([](TDataSetNode* n) { return int32_t(n->age); });
        break;
    case TDataSetOrder::StartTime:
        descending([](TDataSetNode* n) { return header_int(*n, hdr::start); });
        break;
    case TDataSetOrder::EndTime:
        descending([](TDataSetNode* n) { return header_int(*n, hdr::end); });
        break;
    case TDataSetOrder::Note:
        key_order([](TDataSetNode* n) { return upper(dataset_note(*n)); });
        break;
    case TDataSetOrder::Checked:
        // Moves the checked nodes to the front without disturbing the order inside either group.
        std::stable_partition(nodes.begin(), nodes.end(),
                              [](TDataSetNode* n) { return n->checked_kept; });
        break;
    }
    std::vector<TDataSetLine> lines;
    for (TDataSetNode* n : nodes) {
        TDataSetLine l;
        l.node = n;
        n->list_line = int(lines.size());
        // Tested before the other cases, so neither a matching check_name nor a kept mark can
        // check an obsolete index.
        if (obsolete_index(*n)) {
            l.enabled = false;
            n->checked = false;
        } else if (!check_name.empty()) {
            n->checked = upper(n->file_name) == upper(check_name);
        } else if (order == TDataSetOrder::Checked) {
            n->checked = n->checked_kept;
        }
        l.checked = n->checked;
        lines.push_back(l);
    }
    return lines;
}

bool wildcard_match(const std::string& p, const std::string& t) {
    // Iterative matching with one backtrack point for the last "*".
    size_t i = 0, j = 0, star = std::string::npos, mark = 0;
    // On a mismatch the last "*" takes one more character and matching resumes just behind it.
    // With "A*C" and "ABCBC", the star first takes "B" and C matches at index 2, but text remains;
    // the star grows to "BCB" and the last C ends both.
    while (j < t.size()) {
        if (i < p.size() && (p[i] == '?' || p[i] == t[j])) {
            ++i;
            ++j;
        } else if (i < p.size() && p[i] == '*') {
            star = i++;
            mark = j;
        } else if (star != std::string::npos) {
            i = star + 1;
            j = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over once the text is used up match the empty run; anything else left in the
    // pattern means no match.
    while (i < p.size() && p[i] == '*')
        ++i;
    return i == p.size();
}

bool group_matches(const TDataSetNode& node, TGroupMatch kind, const std::string& pattern) {
    switch (kind) {
    case TGroupMatch::Name:
        return wildcard_match(upper(pattern.substr(0, 20)), upper(node.file_name));
    case TGroupMatch::NetStation:
        return wildcard_match(upper(pattern.substr(0, 8)),
                              upper(short_string(node.header.data() + hdr::network, 2) + "-" +
                                    short_string(node.header.data() + hdr::station, 5)));
    case TGroupMatch::Description:
        return wildcard_match(upper(pattern.substr(0, 27)), upper(trim(dataset_note(node))));
    }
    return false;
}

TCheckCount count_checked(std::vector<TDataSetLine>& lines) {
    TCheckCount c;
    for (size_t k = 0; k < lines.size(); ++k) {
        TDataSetLine& l = lines[k];
        if (!l.checked) continue;
        // With 5001 checked lines, the first 4999 stay checked and the last two are cleared.
        // Scanning continues after the limit so that every later mark is cleared too.
        if (c.count >= kMaxCheckedDataSets) {
            l.checked = false;
            c.too_many = true;
            continue;
        }
        if (c.first_checked < 0) c.first_checked = int(k);
        ++c.count;
    }
    // The nodes are updated only after the limit was applied, so they agree with what the lines
    // show.
    for (TDataSetLine& l : lines)
        if (l.node) l.node->checked = l.checked;
    return c;
}

TDataSetDetails dataset_details(TViewerGlobals& g, TDataSetNode& node) {
    TDataSetDetails d;
    d.files_caption = "MiniSeed Data Files";
    d.spans_caption = "Channel Time Spans";
    // On failure the result keeps valid false, the captions without a name, and empty lists.
    if (!load_dataset_body(g, node, false)) return d;
    d.valid = true;
    d.files_caption = "MiniSEED Data Files referenced by DataSet: " + node.file_name;
    d.spans_caption = "Channel Time Spans in DataSet: " + node.file_name;
    const int sources = int(le32(node.header.data() + hdr::source_count));
    // The count comes from the index file, so it is also bounded by the size of the source table.
    for (int k = 0; k < sources && k < kMaxSourceFiles; ++k)
        d.files.push_back(source_path(node, k));
    const std::string pattern = quote_date_format(g.date_format) + " " + g.time_format;
    for (uint32_t off : body_channels(node)) {
        const TIndexChannel c = load_index_channel(node.body.data() + off);
        // The codes are packed with their first character in the lowest byte: location "00"
        // becomes 0x3030 and channel "BHZ" becomes 0x5A4842. The casts to uint8_t keep a negative
        // char from spreading its sign into the higher bytes.
        const uint16_t location = uint16_t(uint8_t(c.location[0]) | uint8_t(c.location[1]) << 8);
        const uint32_t channel = uint32_t(uint8_t(c.channel[0])) |
                                 uint32_t(uint8_t(c.channel[1])) << 8 |
                                 uint32_t(uint8_t(c.channel[2])) << 16;
        d.spans.push_back(pad_text_left(7, ' ', format_stream_name(location, channel)) + "   " +
                          format_date_time(pattern, int32_t(c.first_time)) + " - " +
                          format_date_time(pattern, int32_t(c.last_time)));
    }
    return d;
}

std::vector<TSourceLine> dataset_source_lines(TViewerGlobals& g, TDataSetNode& node) {
    std::vector<TSourceLine> out;
    if (obsolete_index(node) || !load_dataset_body(g, node, false)) return out;
    const int sources = int(le32(node.header.data() + hdr::source_count));
    for (int k = 0; k < sources && k < kMaxSourceFiles; ++k) {
        TSourceLine l;
        l.path = source_path(node, k);
        l.text = l.path;
        // A file named by another DataSet stays in the list with its users shown, but disabled,
        // because deleting it would break those DataSets.
        const std::string users = find_dataset_references(g, node.file_name, l.path, false);
        if (!users.empty()) {
            l.text = (l.text + " => " + users).substr(0, 250);
            l.enabled = false;
        }
        // A file that is no longer the one indexed is not offered either.
        if (!source_file_deletable(node, k)) l.enabled = false;
        out.push_back(l);
    }
    return out;
}

bool source_file_deletable(const TDataSetNode& node, int file_index) {
    const std::string path = source_path(node, file_index);
    if (path.empty()) return false;
    struct stat st {};
    // lstat looks at the path itself, so a symbolic link fails the regular-file test instead of
    // being judged by its target.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const TSourceEntry e = load_source_entry(node.header.data(), file_index);
    // The size is compared in whole blocks of 64 bytes, so 4096 bytes must be recorded as 64
    // blocks. The contents are examined last, after these cheaper tests.
    if (uint32_t(st.st_size / 64) != e.blocks || dos_date_time(st.st_mtime) != e.age) return false;
    TFileNode probe;
    return examine_source_file(path, probe);
}

std::string delete_dataset(TViewerGlobals& g, TDataSetNode& node, const std::vector<int>& sources) {
    // Copied because the log line is made after the node has been destroyed.
    const std::string name = node.file_name;
    // Only a file of the DataSet folder itself.
    if (name.find('/') == std::string::npos && name != "." && name != "..")
        std::remove((g.data_dir + name).c_str());
    for (int k : sources)
        if (source_file_deletable(node, k)) std::remove(source_path(node, k).c_str());
    // The fetch cache and the active table name DataSets by position.
    close_source_files(g);
    auto& active = g.active_datasets;
    active.erase(std::remove(active.begin(), active.end(), &node), active.end());
    // The active table is left with at least one entry: when the last DataSet goes, the empty one
    // takes its place and the viewer leaves DataSet mode.
    if (active.empty()) {
        g.dataset_mode = false;
        g.device_mode = !g.halvenor_mode;
        active.push_back(&g.empty_dataset);
    }
    // Its tokens' channels outlive the node: open plots may point at them.
    free_token_channels(g, node.tokens);
    // The token set lives inside the node, so the current pointer would dangle once the node is
    // removed below.
    if (g.tokens.current == &node.tokens) g.tokens.current = nullptr;
    // Compares addresses, not names, so exactly this node is removed. `node` must not be used from
    // here on.
    g.dataset_list.remove_if([&](const TDataSetNode& n) { return &n == &node; });
    return "DataSet " + name + " Deleted";
}

} // namespace tess

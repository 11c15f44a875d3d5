// The DataSet selection's and the indexing dialog's rules: patterns, orders,
// the count limits, group selection of files, and which source files may be
// deleted.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include "common/byteorder.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/dsselect.h"
#include "tessival/data/merged.h"
#include "tests/tessival/craft.h"
#include "tests/tessival/shell/shell_fixture.h"
#include "tests/tessival/tess_fixture.h"

using namespace tess;
using namespace shelltest;

namespace {

// Exercises the rules behind the two dialogs on lists built in memory: a test fills the viewer
// globals with DataSet or file nodes, runs a list function and reads back order, check marks and
// enabled state. The node helper writes header bytes directly, so no index file is needed, and
// TFilesFixture turns the line states into a short string. Lines refer back to their nodes by
// pointer or by index, so the node lists must stay unchanged while lines are in use. The delete
// test uses real files, because its outcome depends on what is on disk.
TEST(DataSetPatterns, MatchTheWholeText) {
    // A "?" takes exactly one character and "*" any number, including none. Some cases need a star
    // to stretch past its first chance: in "AXBYBC" the second star must cover "YB", and in "XXX"
    // the star of "*X" must cover two characters.
    struct {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*-ST?1", "XX-STA1", true},
        {"*-ST?1", "XX-STA10", false},
        {"*-ST?1", "XX-ST1", false},
        {"*", "", true},
        {"*", "ANY", true},
        {"", "", true},
        {"", "A", false},
        {"A*B*C", "AXBYBC", true},
        {"A*B", "AXBYC", false},
        {"??", "AB", true},
        {"??", "A", false},
        {"A**", "A", true},
        {"*X", "XXX", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

// Header texts are a length byte followed by the characters, without a terminator, and the start
// is a 32-bit little-endian number. Nothing is checked here, so each text must fit its field and
// its length must fit one byte.
TDataSetNode node(const std::string& name, const std::string& net, const std::string& sta,
                  int32_t start, const std::string& description = "") {
    TDataSetNode n;
    n.file_name = name;
    // The current version keeps the node from being listed as obsolete; a test that wants an
    // obsolete one overwrites this byte.
    n.header[hdr::version] = kIndexVersion;
    n.header[hdr::station] = uint8_t(sta.size());
    std::memcpy(n.header.data() + hdr::station + 1, sta.data(), sta.size());
    n.header[hdr::network] = uint8_t(net.size());
    std::memcpy(n.header.data() + hdr::network + 1, net.data(), net.size());
    put_le32(n.header.data() + hdr::start, uint32_t(start));
    n.header[hdr::description] = uint8_t(description.size());
    std::memcpy(n.header.data() + hdr::description + 1, description.data(), description.size());
    return n;
}

TEST(DataSetList, OrdersLinesAndGroups) {
    TViewerGlobals g;
    // The text the build writes in front of the note is 42 characters long.
    const std::string head = "XX-STA1 2024-03-07 00:00-2024-03-07 01:00 ";
    // The note is what follows these 42 characters, so a head of another length would shift every
    // note below.
    ASSERT_EQ(head.size(), 42u);
    g.dataset_list.push_back(node("B.IDX", "XX", "STA1", 100, head + " zebra "));
    g.dataset_list.push_back(node("A.IDX", "XX", "STA2", 0, head + "apple"));
    g.dataset_list.push_back(node("C.IDX", "AA", "STA9", 50, head + "Mango"));
    TDataSetNode old = node("OLD.IDX", "XX", "STA1", 10);
    old.header[hdr::version] = 6;
    // Checked on purpose, so that the listing has a mark to clear.
    old.checked = true;
    g.dataset_list.push_back(old);
    // Each call lists anew and renumbers list_line in the nodes, so checks of list_line belong
    // right after the call they refer to.
    auto names = [&](TDataSetOrder o) {
        std::vector<std::string> out;
        for (const TDataSetLine& l : list_datasets(g, o, ""))
            out.push_back(l.node->file_name);
        return out;
    };
    EXPECT_EQ(names(TDataSetOrder::Name),
              (std::vector<std::string>{"A.IDX", "B.IDX", "C.IDX", "OLD.IDX"}));
    // The network sorts first, so AA-STA9 leads. B and OLD share XX-STA1, and B comes first
    // although its start, 100, is later than OLD's 10.
    EXPECT_EQ(names(TDataSetOrder::Station),
              (std::vector<std::string>{"C.IDX", "B.IDX", "OLD.IDX", "A.IDX"}));
    // A start of 0 is not listed in the start-time order.
    EXPECT_EQ(names(TDataSetOrder::StartTime),
              (std::vector<std::string>{"B.IDX", "C.IDX", "OLD.IDX"}));
    // The list itself keeps its insertion order: the front is B, shown first because the latest
    // start leads, and the next is A, which is not shown and so has -1.
    EXPECT_EQ(g.dataset_list.front().list_line, 0);
    EXPECT_EQ(std::next(g.dataset_list.begin())->list_line, -1);
    EXPECT_EQ(names(TDataSetOrder::Note).front(), "OLD.IDX"); // an empty note first
    // Obsolete index files are listed disabled and unchecked.
    const auto lines = list_datasets(g, TDataSetOrder::Name, "");
    EXPECT_FALSE(lines[3].enabled);
    EXPECT_FALSE(lines[3].checked);
    // The file name is padded to 30 characters: 7 for "OLD.IDX" plus 23 blanks.
    EXPECT_EQ(dataset_line_text(*lines[3].node),
              "OLD.IDX" + std::string(23, ' ') + "  OBSOLETE INDEX FILE, RE-INDEX");
    // A name given checks exactly that DataSet.
    const auto named = list_datasets(g, TDataSetOrder::Name, "c.idx");
    // The given name is in lower case and still finds C.IDX.
    EXPECT_EQ(std::count_if(named.begin(), named.end(), [](auto& l) { return l.checked; }), 1);
    EXPECT_TRUE(named[2].checked);

    const TDataSetNode& b = g.dataset_list.front();
    EXPECT_EQ(dataset_note(b), " zebra ");
    // The description pattern is tried on the note without its surrounding blanks and without
    // regard to case, so "ZEB*" fits " zebra ".
    EXPECT_TRUE(group_matches(b, TGroupMatch::Description, "ZEB*"));
    EXPECT_TRUE(group_matches(b, TGroupMatch::Name, "b.*"));
    EXPECT_TRUE(group_matches(b, TGroupMatch::NetStation, "XX-STA?"));
    EXPECT_FALSE(group_matches(b, TGroupMatch::NetStation, "AA-*"));
}

TEST(DataSetList, The5000thCheckedLineIsUncheckedAgain) {
    // The lines hold pointers into this vector, so it gets its full size at once and must not grow
    // afterwards.
    std::vector<TDataSetNode> nodes(5001);
    std::vector<TDataSetLine> lines;
    for (auto& n : nodes)
        lines.push_back({&n, true, true});
    const TCheckCount c = count_checked(lines);
    EXPECT_EQ(c.count, 4999);
    EXPECT_TRUE(c.too_many);
    EXPECT_EQ(c.first_checked, 0);
    // Index 4999 is the 5000th line. The result also reaches the nodes behind the lines: index
    // 4998 is the last one left checked.
    EXPECT_FALSE(lines[4999].checked);
    EXPECT_FALSE(nodes[5000].checked);
    EXPECT_TRUE(nodes[4998].checked);
    // Exactly 4999 checked lines are still within the limit.
    lines.resize(4999);
    EXPECT_FALSE(count_checked(lines).too_many);
}

// Files of two stations in the order of g.files.
struct TFilesFixture {
    TViewerGlobals g;
    std::vector<TFileLine> lines;
    TFilesFixture(const std::vector<const char*>& stations) {
        int k = 0;
        for (const char* s : stations) {
            TFileNode f;
            f.network = "XX";
            f.station = s;
            // The path uses k before the increment below, so line k refers to the file "/d/f" + k.
            f.path = "/d/f" + std::to_string(k);
            g.files.push_back(f);
            lines.push_back({k++, false, true});
        }
    }
    // One character per line in display order: x is checked, a dot is free to check, a dash is
    // disabled.
    std::string checks() const {
        std::string s;
        for (const TFileLine& l : lines)
            s += l.checked ? 'x' : (l.enabled ? '.' : '-');
        return s;
    }
};

TEST(IndexingChecks, OneStationAtATimeAnd64AtMost) {
    TFilesFixture fx({"A", "B", "A", "B"});
    fx.lines[0].checked = true;
    // Checking a file of station A disables the B lines and leaves the other A line free.
    // Unchecking it below frees them all again.
    apply_file_checks(fx.g, fx.lines, 0);
    EXPECT_EQ(fx.checks(), "x-.-");
    fx.lines[0].checked = false;
    apply_file_checks(fx.g, fx.lines, 0);
    EXPECT_EQ(fx.checks(), "....");

    // All files share one station, so only the count limit can act; 65 checks are one too many.
    TFilesFixture many(std::vector<const char*>(70, "A"));
    for (int k = 0; k < 65; ++k)
        many.lines[size_t(k)].checked = true;
    EXPECT_EQ(apply_file_checks(many.g, many.lines, 64), 64); // the highlighted 65th goes
    EXPECT_FALSE(many.lines[64].checked);
}

TEST(IndexingChecks, GroupSelection) {
    // The strings use the notation of checks(), and last is the index of the last line selected,
    // or -1 for none. With nothing checked there is no station to go by, so the selection stays
    // empty. Next64 starts after the last checked line and drops the old checks: "xx...." becomes
    // "..xxxx".
    struct {
        const char* before;
        TGroupSelect how;
        const char* after;
        int last;
    } cases[] = {
        {"..x.x.", TGroupSelect::FromFirstDisplayed, "xxxxxx", 5},
        {"..x...", TGroupSelect::FromChecked, "..xxxx", 5},
        {"xx....", TGroupSelect::Next64, "..xxxx", 5},
        {"....xx", TGroupSelect::Next64, "....xx", 5}, // nothing follows: kept
        {"......", TGroupSelect::FromFirstDisplayed, "......", -1},
    };
    for (const auto& c : cases) {
        TFilesFixture fx(std::vector<const char*>(6, "A"));
        for (size_t k = 0; k < 6; ++k)
            fx.lines[k].checked = c.before[k] == 'x';
        EXPECT_EQ(select_file_group(fx.g, fx.lines, c.how), c.last) << c.before;
        EXPECT_EQ(fx.checks(), c.after) << c.before;
    }
    // Only the station of the first checked line.
    TFilesFixture mixed({"A", "B", "A", "B"});
    // The checked line is the third, yet the selection reaches back to the first displayed A file
    // and passes over both B files.
    mixed.lines[2].checked = true;
    select_file_group(mixed.g, mixed.lines, TGroupSelect::FromFirstDisplayed);
    EXPECT_EQ(mixed.checks(), "x-x-");
}

TEST(IndexingChecks, IndexSelectedTakesTheHighlightedFileFirst) {
    TFilesFixture fx({"A", "A", "A"});
    // Display order differs from the file order.
    fx.lines = {{2, true, true}, {0, true, true}, {1, true, true}};
    EXPECT_EQ(selected_sources(fx.g, fx.lines, 2),
              (std::vector<std::string>{"/d/f1", "/d/f0", "/d/f2"}));
    EXPECT_EQ(selected_sources(fx.g, fx.lines, -1),
              (std::vector<std::string>{"/d/f0", "/d/f1", "/d/f2"}));
    EXPECT_EQ(first_checked_file(fx.lines), 0);
}

TEST(DataSetDelete, OnlyTheFileThatWasIndexedMayBeDeleted) {
    TShellFixture fx;
    // The trailing slash matters: the index file's path is formed by plain concatenation with the
    // name.
    fx.g.data_dir = fx.dir.sub("DATASETS/");
    fs::create_directories(fx.g.data_dir);
    tesstest::TCraft c;
    c.start = 86400 * 100;
    const auto rec = tesstest::craft_record(c, tesstest::ramp(0, 10));
    const std::string a = fx.dir.sub("a.msd"), b = fx.dir.sub("b.msd"), l = fx.dir.sub("l.msd");
    // All three files start with the same content, so the different verdicts below come from what
    // happens to them after indexing.
    for (const std::string& p : {a, b, l})
        tesstest::write_file(p, {rec});
    ASSERT_TRUE(build_dataset(fx.g, "X.IDX", {a, b, l}));
    TDataSetNode& n = fx.g.dataset_list.front();
    ASSERT_TRUE(load_dataset_body(fx.g, n, false));
    EXPECT_TRUE(source_file_deletable(n, 0));
    // Changed since it was indexed: another file now.
    tesstest::write_file(b, {rec, rec});
    EXPECT_FALSE(source_file_deletable(n, 1));
    // A link in its place.
    fs::remove(l);
    // The link leads to a file with the very bytes that were indexed, and is refused all the same.
    // The old file had to be removed first, as a link cannot be created over an existing path.
    fs::create_symlink(a, l);
    EXPECT_FALSE(source_file_deletable(n, 2));
    const auto lines = dataset_source_lines(fx.g, n);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].enabled);
    EXPECT_FALSE(lines[1].enabled);
    EXPECT_FALSE(lines[2].enabled);
    // All three files are requested, but only the one that still qualifies is removed. The DataSet
    // leaves the list as well, so the reference n must not be used after this call.
    EXPECT_EQ(delete_dataset(fx.g, n, {0, 1, 2}), "DataSet X.IDX Deleted");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    // The link itself is tested, because exists() follows it and its target has just been deleted.
    EXPECT_TRUE(fs::is_symlink(l));
    EXPECT_FALSE(fs::exists(fx.g.data_dir + "X.IDX"));
    EXPECT_TRUE(fx.g.dataset_list.empty());
    EXPECT_FALSE(fx.g.dataset_mode);
    // The active list does not become empty: the built-in empty DataSet takes the place of the
    // deleted one.
    ASSERT_EQ(fx.g.active_datasets.size(), 1u);
    EXPECT_EQ(fx.g.active_datasets[0], &fx.g.empty_dataset);
}

} // namespace

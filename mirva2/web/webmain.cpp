/*
 * Answers one HTTP request: dispatch_request takes the method and file name from the request line
 * and hands the context to the page, prepared download or data file of that name. Short pages are
 * sent whole and close the connection. Long answers send what the output takes, save their
 * position in the context and set c.transfer; continue_transfer later resumes the work from there
 * until the answer ends. Parameters are read by query_param straight from the received text,
 * cookies included. Data files and their indexes are read under files_lock, which is given up
 * between slices.
 */
#include "mirva2/web/webmain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>

#include "common/textutil.h"
#include "lib610/libsupport.h"
#include "mirva2/web/forms.h"
#include "mirva2/web/pages.h"
#include "mirva2/web/skymap.h"
#include "mirva2/web/statuspages.h"
#include "mirva2/web/webserver.h"
#include "platform/fd.h"

namespace mirva2 {

namespace {

constexpr const char* kWhiteBody = "<BODY BGCOLOR=\"#FFFFFF\" text=\"#000000\" link=\"#0000EE\" "
                                   "vlink=\"#551A8B\" alink=\"#FF0000\">";
constexpr const char* kFormBody = "<BODY BGCOLOR=\"#FFE0C0\" text=\"#000000\" link=\"#0000EE\" "
                                  "vlink=\"#551A8B\" alink=\"#FF0000\"><B>";
// Records read from a data file at once while it is sent (a read as large as
// a loopback socket commonly takes), and the runs one slice sends at most, so
// that the connections under way take turns.
constexpr uint32_t kSliceRecords = 64;
constexpr uint32_t kRunsPerSlice = 4;

using textutil::upper;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%" and two hexadecimal digits stand for that character; `failed` tells
// that a "%" was not followed by two of them (it is then kept as it is).
std::string percent_decode(const std::string& s, bool plus_is_blank, bool* failed = nullptr) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            // A missing digit at the end of the text counts as a wrong one, so "50%" stays as it
            // is and sets failed. The flag is set but not cleared here; the caller clears it
            // first. An encoded plus, %2B, stays a plus even with plus_is_blank, because a decoded
            // character skips the test below.
            const int h = i + 1 < s.size() ? hex_value(s[i + 1]) : -1;
            const int l = i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
            if (h >= 0 && l >= 0) {
                out += char(h * 16 + l);
                i += 2;
                continue;
            }
            if (failed) *failed = true;
        }
        out += plus_is_blank && s[i] == '+' ? ' ' : s[i];
    }
    return out;
}

// Counts whole entries in an index file; a part entry at its end is not counted, and a file that
// cannot be opened gives 0 like an empty one.
uint32_t index_entries(const std::string& path) {
    platform::Fd f(open_archive_file(path, O_RDONLY));
    struct stat s;
    if (f.get() < 0 || ::fstat(f.get(), &s) != 0) return 0;
    return uint32_t(s.st_size / kIndexEntrySize);
}

// The sorted order matters: list_archive_files resumes by comparing names with the saved one.
std::vector<std::string> master_index_files(const std::string& dir) {
    std::vector<std::string> names;
    for (const TListedArchiveFile& f : list_archive_files(dir, "MI"))
        names.push_back(f.name);
    std::sort(names.begin(), names.end());
    return names;
}

// ---- FILES.HTM -----------------------------------------------------------------

// One line of the listing, or empty when the file has no indexed record.
std::string listing_line(TWebContext& c, uint32_t number, const std::string& stream) {
    const std::string name = build_archive_file_name("DT", number, stream);
    const std::string di =
        c.archive().settings.index_dir + build_archive_file_name("DI", number, stream);
    std::string line = "<A HREF=\"" + name + "\">";
    std::string shown = name + "</A>";
    // The padding counts the four characters of the closing tag, which the browser does not show:
    // a name of 11 gets 3 blanks, and one of 14 or more gets none.
    if (shown.size() < 18) shown.resize(18, ' ');
    line += shown;
    // Size and times come from the index alone: 10 entries stand for 40960 bytes, from the first
    // entry's first time to the last entry's second. Without a readable entry the line keeps only
    // its link.
    const uint32_t n = index_entries(di);
    TIndexEntry first, last;
    if (n > 0 && read_index_entry(di, 0, first) && read_index_entry(di, n - 1, last)) {
        std::string bytes = std::to_string(uint64_t(n) * kArchiveRecordSize);
        if (bytes.size() < 9) bytes.insert(0, 9 - bytes.size(), ' ');
        line += bytes + " bytes, from " + lib610::seconds_to_text(uint32_t(first.first)) + " to " +
                lib610::seconds_to_text(uint32_t(last.second));
    }
    return line;
}

// Lists from the saved MI file and number on; pauses while the output is blocked.
void list_archive_files(TWebContext& c) {
    // listing_mi and listing_number are the saved position. Names before listing_mi are done, the
    // same name goes on at listing_number, and a new name starts at 1. Since a name is compared
    // rather than a place in the list, a stream added or removed between two slices does not shift
    // the rest.
    for (const std::string& mi : master_index_files(c.archive().settings.index_dir)) {
        if (!c.listing_mi.empty() && mi < c.listing_mi) continue;
        if (mi != c.listing_mi) {
            c.listing_mi = mi;
            c.listing_number = 1;
        }
        const std::string stream = parse_archive_file_name(mi)->stream;
        std::vector<std::string> lines;
        bool paused = false;
        {
            // Held for one stream at a time, so that the master index just read and the files it
            // names agree while their lines are built.
            std::lock_guard<TFilesLock> g(c.archive().files_lock);
            const auto master = read_master_index(c.archive().settings.index_dir, stream);
            const size_t count = master ? master->entries.size() : 0;
            // Files are numbered from 1, so entry 0 is passed over.
            for (uint32_t n = std::max<uint32_t>(1, c.listing_number); n < count; ++n) {
                if (is_deleted(master->entries[n])) continue;
                // Tested before the line is sent: if output blocks at 7, file 7 is saved and is
                // the first line of the next slice, neither lost nor repeated.
                if (output_blocked(c)) {
                    c.listing_number = n;
                    paused = true;
                    break;
                }
                send_line(c, listing_line(c, n, stream));
            }
        }
        if (paused) {
            c.transfer = TTransferKind::file_listing;
            return;
        }
        // Past every file number, so that this stream counts as finished should its name be met
        // again.
        c.listing_number = 0xFFFFFFFFu;
    }
    send_line(c, "</PRE></BODY></HTML>");
    close_connection(c);
}

void send_files_listing(TWebContext& c) {
    send_line(c, "HTTP/1.0 200 OK");
    send_line(c, kServerLine);
    send_line(c, "Content-type: text/html");
    send_line(c, "Cache-Control: no-cache\r\nPragma: no-cache");
    send_line(c, "");
    if (!c.get) {
        close_connection(c);
        return;
    }
    const std::string name = html_escape(c.station().network_station);
    send_line(c, "<HTML><HEAD><TITLE>KD22 Directory Listing of " + name + "</TITLE></HEAD>");
    send_line(c, kWhiteBody);
    send_line(c, "<H3>Directory Listing of " + name + "</H3>");
    send_line(c, "<PRE>");
    c.listing_mi.clear();
    c.listing_number = 1;
    list_archive_files(c);
}

// ---- One data file ---------------------------------------------------------------

void send_not_found_text(TWebContext& c, const std::string& text) {
    send_html_header(c, true, false);
    if (c.get) send_line(c, text);
    close_connection(c);
}

// The records of the data file still to send, handed to the socket until it
// is full: from the file's mapping as they are, or read in runs where the
// file could not be mapped. The file's index bounds what is sent, so that a
// file recycled meanwhile (its index unlinked, or cut) ends the answer rather
// than sending what it now holds; the archive lock is held while bytes leave
// the file.
void send_file_slice(TWebContext& c) {
    const uint64_t end = uint64_t(c.file_records) * kArchiveRecordSize;
    bool failed = false;
    {
        std::lock_guard<TFilesLock> g(c.archive().files_lock);
        // The index file's open descriptor shows what became of the file: no links left means that
        // it was unlinked, fewer entries than at the start that it was cut. Both are checked in
        // every slice, under the lock, before a byte is sent.
        struct stat s;
        if (!c.file_fd.valid() || ::fstat(c.file_index_fd.get(), &s) != 0 || s.st_nlink == 0 ||
            uint64_t(s.st_size) / kIndexEntrySize < c.file_records) {
            failed = true;
        } else if (c.file_map) {
            // Four runs of 64 records of 4096 bytes: about 1 MiB for one slice, after which other
            // connections get their turn.
            uint64_t budget = uint64_t(kRunsPerSlice) * kSliceRecords * kArchiveRecordSize;
            while (budget > 0 && c.file_offset < end && !output_blocked(c) && !c.closed) {
                const size_t n = size_t(std::min(budget, end - c.file_offset));
                // Only the kernel reads the mapping (send copies from it), so
                // a file cut meanwhile fails that send, not the thread.
                const uint8_t* at = c.file_map->base + c.file_offset;
                const size_t taken = send_in_place(c, at, n);
                // Nothing taken means that the socket accepts no more for now; the next slice goes
                // on from file_offset.
                if (taken == 0) break;
                c.file_offset += taken;
                budget -= std::min<uint64_t>(budget, taken);
                // The rest of a record the socket took only in part is kept
                // now, while the file still holds it: an answer ended by
                // recycling then ends after whole records.
                const size_t part = size_t(c.file_offset % kArchiveRecordSize);
                // Say the socket took 10000 bytes from offset 0: two records and 1808 bytes of the
                // third. The other 2288 are read from the file and handed to send_data, and
                // file_offset moves on to 12288, a record boundary.
                if (part != 0 && !c.closed) {
                    uint8_t rest[kArchiveRecordSize];
                    const size_t want = kArchiveRecordSize - part;
                    if (::pread(c.file_fd.get(), rest, want, off_t(c.file_offset)) !=
                        ssize_t(want)) {
                        failed = true;
                        break;
                    }
                    send_data(c, rest, want);
                    c.file_offset += want;
                }
            }
        } else {
            // A run of up to 262144 bytes is sent only when no output is pending, so that runs do
            // not pile up behind a slow client.
            for (uint32_t runs = 0; runs < kRunsPerSlice && c.file_offset < end &&
                                    pending_web_output(c) == 0 && !c.closed;
                 ++runs) {
                const size_t n = size_t(std::min<uint64_t>(
                    uint64_t(kSliceRecords) * kArchiveRecordSize, end - c.file_offset));
                if (!send_file_block(c, c.file_fd.get(), off_t(c.file_offset), n)) {
                    failed = true;
                    break;
                }
                c.file_offset += n;
            }
        }
    }
    if (failed || c.file_offset >= end) {
        // A failed answer cannot be completed: the client sees it end short.
        end_transfer(c);
        close_connection(c);
        return;
    }
    // Bytes remain: continue_transfer comes back to this function for the next slice.
    c.transfer = TTransferKind::file_slice;
}

// Answers (and returns true) for a path that would leave the directory.
bool path_leaves_directory(TWebContext& c, const std::string& path) {
    // In the path of a data file request the first slash is already gone, so a backslash here
    // comes from a second one.
    if (!path.empty() && path[0] == '\\') {
        send_not_found_text(c, "<H2>404 Not Found</H2><BR>Absolute Pathlists not Allowed<BR><HR>");
        return true;
    }
    if (path.find("..") != std::string::npos) {
        send_not_found_text(c, "<H2>404 Not Found</H2><BR>Sneaky Pathlists not Allowed<BR><HR>");
        return true;
    }
    return false;
}

// A data file by its name: only a name the archive makes ("DT", the file
// number, the stream name) of a present file, so that a path never leaves
// the data directory.
void send_data_file(TWebContext& c) {
    const std::string& path = c.decoded_path;
    if (path_leaves_directory(c, path)) return;
    bool found = false;
    const auto name = c.decode_failed ? std::nullopt : parse_archive_file_name(path);
    // Building the name again from its parts and comparing admits only one spelling of each file;
    // a path that parses but is written otherwise is not found.
    if (name && name->prefix == "DT" &&
        build_archive_file_name("DT", name->number, name->stream) == path) {
        const TArchiveSettings& s = c.archive().settings;
        // Held over the check of the master index and both opens, so that the index and data
        // descriptors belong to the same file and no recycling comes in between.
        std::lock_guard<TFilesLock> g(c.archive().files_lock);
        const auto mi = read_master_index(s.index_dir, name->stream);
        if (mi && name->number >= 1 && name->number <= mi->current_file() &&
            !is_deleted(mi->entries[name->number])) {
            platform::Fd index(open_archive_file(
                s.index_dir + build_archive_file_name("DI", name->number, name->stream), O_RDONLY));
            platform::Fd f(open_archive_file(s.data_dir + path, O_RDONLY));
            struct stat ist, st;
            const uint32_t records = index.valid() && ::fstat(index.get(), &ist) == 0
                                         ? uint32_t(ist.st_size / kIndexEntrySize)
                                         : 0;
            // The index decides how many records are offered, and the data file must hold at least
            // those; bytes beyond them are not sent. The same count gives Content-Length below, so
            // file_records must stay fixed for the whole answer.
            if (records > 0 && f.valid() && ::fstat(f.get(), &st) == 0 &&
                uint64_t(st.st_size) >= uint64_t(records) * kArchiveRecordSize) {
                c.file_fd = std::move(f);
                c.file_index_fd = std::move(index);
                c.file_records = records;
                c.file_offset = 0;
                found = true;
            }
        }
    }
    if (!found) {
        send_not_found(c, path);
        return;
    }
    send_line(c, "HTTP/1.0 200 OK");
    send_line(c, kServerLine);
    send_line(c, "Content-type: application/vnd.miniseed");
    send_line(c,
              "Content-Length: " + std::to_string(uint64_t(c.file_records) * kArchiveRecordSize));
    send_line(c, "");
    // Both files are open by now even for a HEAD request, so the transfer is ended as after a full
    // answer.
    if (!c.get) {
        end_transfer(c);
        close_connection(c);
        return;
    }
    map_data_file(c, size_t(c.file_records) * kArchiveRecordSize);
    send_file_slice(c);
}

// ---- NAMING.HTM, TEMPLATE.HTM, RETRIEVE.HTM ---------------------------------------

void read_name_template(TWebContext& c) {
    // The search covers all received lines, so the cookie set by send_template_page is found like
    // a parameter. The request line comes first, so a FILENAMING in the address wins over the
    // cookie. An empty value takes the default.
    c.name_template = query_param(c, "FILENAMING", 120);
    if (c.name_template.empty()) c.name_template = kDefaultNameTemplate;
}

void send_template_codes(TWebContext& c) {
    send_line(c, "<UL>");
    for (const char* t :
         {"*S - Station Name", "*N - Network Name", "*C - Channel Name",
          "*L - Location (spaces replaced by underscores)", "*D - Date of data requested",
          "*T - Time of data requested", "*d - Date download requested",
          "*t - Time download requested", "All other characters are treated as literals"})
        send_line(c, std::string("<LI>") + t + "</LI>");
    send_line(c, "</UL>");
}

void send_naming_page(TWebContext& c) {
    read_name_template(c);
    send_html_header(c, true, true);
    if (c.get) {
        send_line(c, "<HTML><HEAD><TITLE>KD22 Set Default File Name Template</TITLE></HEAD>");
        send_line(c, kFormBody);
        send_line(c, "<CENTER><H1>Set Default File Name Template</H1></CENTER>");
        send_line(c, "<HR>");
        send_line(c, "<P><FORM ACTION=\"TEMPLATE.HTM\" METHOD=\"GET\">");
        send_line(c, "Template <INPUT TYPE=\"TEXT\" NAME=\"TEMPLATE\" SIZE=\"60\" "
                     "MAXLENGTH=\"120\" VALUE=\"" +
                         html_escape(c.name_template) + "\">");
        send_line(c, "<INPUT TYPE=\"SUBMIT\" NAME=\"SET\" VALUE=\"Set Template\">");
        send_line(c, "</FORM>");
        send_template_codes(c);
        send_line(c, "</BODY></HTML>");
    }
    close_connection(c);
}

void send_template_page(TWebContext& c) {
    // An empty value is stored too, and read_name_template then falls back to the default.
    const std::string value = query_param(c, "TEMPLATE", 120);
    send_line(c, "HTTP/1.0 200 OK");
    send_line(c, kServerLine);
    send_line(c, "Content-type: text/html");
    send_line(c, "Date: " + format_http_date(c));
    send_line(c, "Cache-Control: no-cache\r\nPragma: no-cache");
    // Encoded so that a semicolon, blank or line break in the template cannot end the cookie's
    // value or the header line.
    send_line(c, "Set-Cookie: Filenaming=" + cookie_encode(value) +
                     "; path=/; expires=Mon, 31 Dec 2035 23:59:59 GMT;");
    send_line(c, "");
    if (c.get) {
        send_line(c, "<HTML><HEAD><TITLE>KD22 Cookie Set</TITLE></HEAD>");
        send_line(c, kFormBody);
        send_line(c, "<CENTER><H3>The template was stored as a cookie on your system</H3>"
                     "</CENTER><P>");
        send_line(c, "<A HREF=\"retrieve.htm\">Back to Retrieval Page</A><BR>");
        send_line(c, "</BODY></HTML>");
    }
    close_connection(c);
}

void send_text_input(TWebContext& c, const char* label, const char* name, int size, int max) {
    send_line(c, std::string(label) + "<INPUT TYPE=\"TEXT\" NAME=\"" + name + "\" SIZE=\"" +
                     std::to_string(size) + "\" MAXLENGTH=\"" + std::to_string(max) +
                     "\" VALUE=\"\"><BR>");
}

// The first four letters of a button's REQ value, in upper case, select the action in
// send_retrieve_page: "Download Data" gives DOWN, "Data Availability" DATA, "List Data Avail."
// LIST. A renamed button needs its code changed there, in listing_kind and in
// request_borrows_retrieval_pool. The station text must come in already escaped.
void send_retrieval_form(TWebContext& c, const std::string& station) {
    send_line(c, kFormBody);
    send_line(c, "<CENTER><H1>" + station + " Data Retrieval</H1></CENTER>");
    send_line(c, "<HR>");
    send_line(c, "<P><FORM ACTION=\"RETRIEVE.HTM\" METHOD=\"GET\">");
    send_text_input(c, "Seed Name(s) ", "SEED", 25, 199);
    send_text_input(c, "Record Limit ", "MAX", 7, 9);
    send_text_input(c, "Starting Time ", "BEG", 19, 19);
    send_text_input(c, "Ending Time ", "END", 19, 19);
    send_text_input(c, "Filter by Station Name ", "STN", 5, 5);
    send_line(c, "<INPUT TYPE=\"SUBMIT\" NAME=\"REQ\" VALUE=\"Download Data\">");
    send_line(c, "<INPUT TYPE=\"SUBMIT\" NAME=\"REQ\" VALUE=\"Data Availability\">");
    send_text_input(c, " Into Binary File ", "FILE", 12, 63);
    for (const char* listing :
         {"Messages", "Timing", "Detections", "Calibrations", "List Data Avail."})
        send_line(c, std::string("<INPUT TYPE=\"SUBMIT\" NAME=\"REQ\" VALUE=\"") + listing + "\">");
    send_line(c, "<INPUT TYPE=\"HIDDEN\" NAME=\"DONE\" VALUE=\"YES\">");
    send_line(c, "</FORM>");
    send_line(c, "<HR></B>Notes<UL><LI>Current default file naming template is \"" +
                     html_escape(c.name_template) + "\" <A HREF=\"naming.htm\">Change It. </A>");
    send_line(c, "<LI>The template names the files of data downloads and of binary "
                 "availability files (\"DA_\" in front).");
    send_line(c, "<LI>Seed names default to \"LOG\" for messages and \"ACE\" for timing.");
    send_line(c, "<LI>Seed names are separated by blanks; \"?\" matches any one character; "
                 "a location and a channel are joined by a hyphen, such as PS-VBT; a \"~\" in "
                 "front of a name leaves that stream out.");
    send_line(c, "<LI>The record limit ends the request after that many records.");
    send_line(c, "<LI>Times are written year/month/day hour:minute:second; years below 2000 "
                 "have 2000 added, and missing fields take the start of their interval.");
    send_line(c, "<LI>A starting time of -seconds counts back from now; an ending time of "
                 "+seconds counts on from the starting time.");
    send_line(c, "<LI>A blank station name returns data of any station stored on the Crell22.");
    send_line(c, "</UL>Current DP Time is " + format_http_date(c) + "<BR>");
    send_line(c, "<HR>");
    send_line(c, "<A HREF=\"index.htm\">Mirva Index Page</A><BR>");
}

// The log listing a REQ code of RETRIEVE.HTM asks for, if any.
std::optional<TRetrievalKind> listing_kind(const std::string& req) {
    if (req == "MESS") return TRetrievalKind::messages;
    if (req == "TIMI") return TRetrievalKind::timing;
    if (req == "DETE") return TRetrievalKind::detections;
    if (req == "CALI") return TRetrievalKind::calibrations;
    return std::nullopt;
}

void send_retrieve_page(TWebContext& c) {
    read_name_template(c);
    const std::string req = upper(query_param(c, "REQ", 4));
    // Both downloads are tried before send_html_header because they take over the whole answer.
    // The query string is tested as well, since query_param also searches the other received
    // lines, where REQ= may stand.
    if (!c.query_string.empty() && req == "DOWN") {
        start_seed_download(c);
        return;
    }
    if (!c.query_string.empty() && req == "DATA") {
        start_binary_download(c);
        return;
    }
    send_html_header(c, true, true);
    if (!c.get) {
        close_connection(c);
        return;
    }
    const std::string station = html_escape(c.station().network_station);
    send_line(c, "<HTML><HEAD><TITLE>KD22 " + station + " Data Retrieval</TITLE></HEAD>");
    if (!c.query_string.empty()) {
        if (const auto kind = listing_kind(req)) {
            // The listing ends the answer itself, or continues in slices.
            send_log_listing(c, *kind, std::string(), true);
            return;
        }
        if (req == "LIST") {
            // True means that the listing has taken over the end of the answer; on false the page
            // is closed below.
            if (send_availability_listing(c, true)) return;
        } else {
            send_line(c, "<H2>ERROR: UNKNOWN REQUEST</H2>");
        }
    } else {
        send_retrieval_form(c, station);
    }
    send_line(c, "</BODY></HTML>");
    close_connection(c);
}

} // namespace

std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Taken as unsigned, since bytes from 0x80 up would be negative in a signed char and fall
        // under the control character test.
        const unsigned char u = static_cast<unsigned char>(ch);
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // Control characters, line breaks included, become a question mark; bytes from 0x80 up
            // pass unchanged.
            out += (u < 0x20 || u == 0x7F) ? '?' : ch;
        }
    }
    return out;
}

std::string cookie_encode(const std::string& text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const unsigned char u = static_cast<unsigned char>(ch);
        // The percent sign and the plus are not in this set, so percent_decode with plus_is_blank
        // gives the text back: "*S %" is stored as *S%20%25.
        if (std::isalnum(u) || ch == '-' || ch == '.' || ch == '_' || ch == '~' || ch == '*') {
            out += ch;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

// True when the path was refused and the answer is already sent; the caller then writes nothing
// more.
bool refuse_unsafe_path(TWebContext& c, const std::string& path) {
    if (path_leaves_directory(c, path)) return true;
    if (path.empty() || path == ".") {
        send_not_found(c, path);
        return true;
    }
    return false;
}

void send_not_found(TWebContext& c, const std::string& path) {
    send_not_found_text(c, "<H2>404 Not Found</H2><BR>\"" + html_escape(path) +
                               "\" not found or privileged<BR><HR>");
}

// Finds a parameter by name in all received text, request line and header lines alike; the first
// match wins. The name must be given in upper case, as it is compared with upper-cased text. With
// REQ=Download+Data&MAX=50, asking for REQ with a limit of 4 gives "Down". An absent and an empty
// parameter both give an empty string.
std::string query_param(const TWebContext& c, const std::string& name, size_t max_length) {
    const std::string& t = c.received;
    const std::string key = name + "=";
    size_t i = 0;
    while (i < t.size()) {
        size_t eol = t.find_first_of("\r\n", i);
        if (eol == std::string::npos) eol = t.size();
        const std::string line = t.substr(i, eol - i);
        i = eol + 1;
        if (line.empty()) continue;
        std::string parts[2] = {line, {}};
        int part_count = 1;
        // A long line is searched in two pieces, cut at the first separator from position 200 on,
        // so that no name or value is split there. The second piece holds at most 250 characters;
        // what lies beyond is not searched.
        if (line.size() > 200) {
            const size_t cut = line.find_first_of("& ", 200);
            if (cut != std::string::npos) {
                parts[0] = line.substr(0, cut);
                parts[1] = line.substr(cut, 250);
                part_count = 2;
            }
        }
        for (int k = 0; k < part_count; ++k) {
            const std::string& part = parts[k];
            const std::string up = upper(part);
            // The key is found anywhere, not only after a separator: a search for END= would also
            // stop at SEND=. A new parameter's name must therefore not end in that of another.
            const size_t at = up.find(key);
            if (at != std::string::npos) {
                const size_t from = at + key.size();
                const size_t to = part.find_first_of("& ", from);
                const std::string raw =
                    part.substr(from, to == std::string::npos ? std::string::npos : to - from);
                // Cut after decoding, so the limit counts characters of the value, not of its
                // percent codes.
                return percent_decode(raw, true).substr(0, max_length);
            }
            // A piece that begins with the name but lacks the key gives the text after the name as
            // it stands, undecoded.
            if (up.compare(0, name.size(), name) == 0) return part.substr(name.size(), max_length);
        }
    }
    return {};
}

// The URL path as a decoded path of backslashes, without its first
// character, and the file name it ends in (upper case; "INDEX.HTM" for none).
namespace {
std::string decode_request_path(TWebContext& c) {
    c.url_path = nth_word(c.request_line, 2).substr(0, 250);
    std::string path = c.url_path;
    // Slashes are turned before decoding: an encoded slash, %2F, stays a slash within a name,
    // while an encoded backslash does separate. /sub/Files.htm gives the path sub\Files.htm and
    // the name FILES.HTM.
    std::replace(path.begin(), path.end(), '/', '\\');
    c.decode_failed = false;
    c.decoded_path =
        path.empty() ? std::string() : percent_decode(path.substr(1), false, &c.decode_failed);
    c.decoded_path.resize(std::min<size_t>(c.decoded_path.size(), 255));
    const size_t slash = c.decoded_path.rfind('\\');
    std::string file =
        slash == std::string::npos ? c.decoded_path : c.decoded_path.substr(slash + 1);
    if (file.empty()) file = "index.htm";
    return upper(file);
}

} // namespace

void send_post_answer(TWebContext& c) {
    // Sets decoded_path for the text; get is then forced on because send_not_found_text would
    // otherwise leave the text out.
    decode_request_path(c);
    c.get = true;
    send_not_found(c, c.decoded_path);
}

void dispatch_request(TWebContext& c) {
    c.transfer = TTransferKind::none;
    const std::string method = nth_word(c.request_line, 1).substr(0, 80);
    const std::string file = decode_request_path(c);
    c.get = method == "GET";
    // Fixed names come first, compared without their directory or case; then prepared downloads by
    // decoded_path, and last a data file, whose name must match exactly. A page added here that
    // uses the retrieval pool has to be added to request_borrows_retrieval_pool too.
    if (file == "FILES.HTM")
        send_files_listing(c);
    else if (file == "RETRIEVE.HTM")
        send_retrieve_page(c);
    else if (file == "NAMING.HTM")
        send_naming_page(c);
    else if (file == "TEMPLATE.HTM")
        send_template_page(c);
    else if (file == "ORVANTA.XML")
        send_datamap_xml(c);
    else if (file == "REBUILD.HTM")
        send_rebuild_page(c);
    else if (file == "INDEX.HTM" || file == "INDEX.HTML")
        send_index_page(c);
    else if (file == "MIRVA.HTM")
        send_program_page(c);
    else if (file == "FLUSH.HTM")
        send_flush_page(c);
    else if (file == "INFO.HTM")
        send_info_page(c);
    else if (file == "STATUS.HTM")
        send_status_page(c);
    else if (file == "SAT.PNG")
        send_satellite_png(c);
    else if (file == "LINK.HTM")
        send_link_page(c);
    else if (file == "DETECTORS.HTM")
        send_detectors_page(c);
    else if (file == "COMMEVENTS.HTM")
        send_commevents_page(c);
    else if (const TPreparedTransfer* p = find_prepared_transfer(c, c.decoded_path))
        begin_prepared_download(c, *p);
    else
        send_data_file(c);
}

// Tells from the request text whether the answer will borrow the pool's buffers, so its tests must
// mirror the choices made in dispatch_request. It also rewrites url_path, decoded_path and
// decode_failed, which dispatch_request sets again.
bool request_borrows_retrieval_pool(TWebContext& c) {
    const std::string method = nth_word(c.request_line, 1).substr(0, 80);
    if (method != "GET" && method != "HEAD") return false;
    const std::string file = decode_request_path(c);
    if (file == "ORVANTA.XML") {
        const std::string req = upper(query_param(c, "REQ", 3));
        return req == "SEE" || req == "TOK" || req == "LOG";
    }
    if (file == "RETRIEVE.HTM") {
        if (c.query_string.empty()) return false;
        const std::string req = upper(query_param(c, "REQ", 4));
        // DOWN and DATA give false here; a request for a prepared transfer itself is caught by the
        // last test.
        return listing_kind(req) || req == "LIST";
    }
    if (file == "FILES.HTM" || file == "NAMING.HTM" || file == "TEMPLATE.HTM" ||
        file == "REBUILD.HTM")
        return false;
    return find_prepared_transfer(c, c.decoded_path) != nullptr;
}

// Runs one more slice of the answer under way. The false passed to three of the functions marks a
// continuation, as against the true that send_retrieve_page passes when it starts the availability
// listing. With no transfer under way nothing happens.
void continue_transfer(TWebContext& c) {
    switch (c.transfer) {
    case TTransferKind::file_slice:
        send_file_slice(c);
        break;
    case TTransferKind::seed_download:
        send_seed_download(c, false);
        break;
    case TTransferKind::availability:
        send_binary_download(c, false);
        break;
    case TTransferKind::log_listing:
        continue_log_listing(c);
        break;
    case TTransferKind::availability_listing:
        send_availability_listing(c, false);
        break;
    case TTransferKind::file_listing:
        list_archive_files(c);
        break;
    case TTransferKind::datamap_xml:
        continue_datamap_xml(c);
        break;
    case TTransferKind::none:
        break;
    }
}

} // namespace mirva2

// A station's web server: one HTTP/1.0 server on its own thread, serving
// many connections at once from one readiness loop over non-blocking
// sockets, so that a client that sends nothing or reads slowly never delays
// another. Each connection collects its request, hands it to the dispatcher
// (web/webmain.h), whose page builders write the answer through the send
// layer below, and closes when the answer is complete. Long answers are made
// in slices, one per connection and turn of the loop, so that every
// connection under way moves on in turn.
//
// Every connection is served by a context of its own; the server's context
// (the one start_web_server returns) holds the listening socket, the thread
// and what the connections share: the prepared downloads, the data map, the
// messages. Requests that borrow from the station's retrieval pool are
// answered one at a time, in the order they came, as the pool is sized for
// one retrieval; every other request is answered at once.
//
// How the station uses it (UI thread):
//   start_station_web  when the station starts with a web port: the server
//                      for the station's archive (directories, files lock and
//                      retrieval pool of its TStationArchive) on the port,
//                      its data map handed to the archive writer under the
//                      station lock; nil when the port cannot be opened
//                      (messages 701 to 703)
//   stop_station_web   the map taken back from the writer, saved, the server
//                      stopped and freed
// or, step by step, start_web_server, TStationArchive::data_map set and
// cleared under the station lock, save_data_map and stop_web_server.
//   run_web_timer      every UI tick (100 ms): the connections' time-outs and
//                      the data map's save every 10 minutes
//   step_data_map      every UI tick: the data map's rebuild
//   advertise_web_server  each time the station reaches the running state
// Messages go out through the station's `report` (library messages 700 to
// 712), never while the archive lock or the data map's lock is held.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib610/libtokens.h"
#include "mirva2/archive/files.h"
#include "mirva2/web/download.h"
#include "mirva2/web/listings.h"
#include "mirva2/web/orvanta.h"
#include "mirva2/web/retrieve.h"
#include "mirva2/web/webmain.h"
#include "platform/bigmem.h"
#include "platform/clock.h"
#include "platform/fd.h"

namespace mirva2 {

constexpr const char* kServerLine = "Server: Vorlanix-Mirva2/0.10";
constexpr uint16_t kAnyPort = 0xFFFF;
constexpr size_t kReceiveLimit = 32767;
constexpr int32_t kSendTimeoutTicks = 300;    // 30 s without the client taking data
constexpr int32_t kReceiveTimeoutTicks = 100; // 10 s for the whole request

// The station's copies of the datalogger's blocks that the pages show, in
// host order as the library delivers them; zero-filled until received.
struct TWebBlocks {
    std::array<uint8_t, 484> global_programming{}; // configuration block 0
    std::array<uint8_t, 484> fixed_values{};       // configuration block 1
    std::array<uint8_t, 484> data_port_config{};   // configuration block 2
    std::array<uint8_t, 484> gps_identification{}; // configuration block 3
    std::array<uint8_t, 480> general{};            // status block 0
    std::array<uint8_t, 480> gps{};                // 1
    std::array<uint8_t, 480> power_supply{};       // 2
    std::array<uint8_t, 480> analog{};             // 3
    std::array<uint8_t, 480> pll{};                // 5
    std::array<uint8_t, 480> satellites{};         // 6
    std::array<uint8_t, 480> data_port{};          // 8 + the station's data port
    std::array<uint8_t, 480> interface_status{};   // 12..14 (serial), 15 (Ethernet)
};

// A data file mapped for sending, kept after its answer so that the next
// answer from the same file finds its pages mapped (mapping and unmapping a
// file cost more than sending it). It is a view of the file itself: whatever
// the file's name has become, it shows what the file holds now.
struct TMappedFile {
    TMappedFile() = default;
    ~TMappedFile();
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;
    dev_t device = 0;
    ino_t inode = 0;
    const uint8_t* base = nullptr;
    size_t size = 0;
    uint32_t users = 0;     // answers sending from it
    int64_t idle_since = 0; // steady milliseconds, once users fell to 0
};

// What the station's pages show of it, read under the station lock.
struct TWebStationState {
    uint8_t library_state = 0; // the library's last reported state (10: running)
    uint32_t data_files = 0;   // EF and DT files
    uint32_t free_files = 0;   // EF files
    double disk_size = 0;      // bytes, [comlink] totaldisk
    bool newer_model = false;
    uint16_t interface_number = 3; // 0..2 serial 1..3, 3 Ethernet
    uint16_t data_port = 0;        // the station's logical port 0..3
    std::array<uint8_t, 16> clock_processing{};
    TWebBlocks blocks;
};

// A comm event as the library lists it: 32 entries of 13 bytes.
constexpr size_t kCommEventBytes = 416;

// What the server needs of its station, copied from the station record when
// the server starts.
struct TWebStation {
    TStationArchive* archive = nullptr; // directories, files lock, retrieval pool
    std::string network_station;        // "NN-SSSSS"
    uint64_t serial_number = 0;         // the datalogger's
    uint32_t zero_hz_threshold = 600;   // [comlink] zerohzthresh, seconds
    bool continuity = false;            // [comlink] continuity: keep ovtcont.bin
    // A library message (code, suffix); called with no lock of the archive held.
    std::function<void(uint16_t code, const std::string& text)> report;
    platform::Clock* clock = nullptr; // nullptr: the process's clock
    // Each takes the station lock; the web thread calls them holding no
    // archive or files lock (the order is station, then archive). Unset:
    // a zero state, and no flush.
    std::function<TWebStationState()> read_state;
    std::function<void()> flush; // every stream's queued records to disk
    // The library's lists, asked of the station's context with no lock held
    // (the library takes its own); 0 when the list is available. Unset: not
    // available. The context outlives the server, which stops first.
    std::function<int(std::vector<lib610::TDetectorListEntry>&)> detectors;
    std::function<int(std::vector<lib610::TControlDetectorListEntry>&)> control_detectors;
    std::function<int(uint8_t (&events)[kCommEventBytes])> comm_events;
    // [netclients]: the clients (besides 127.0.0.1) that may flush; host
    // order, both ends included.
    std::vector<std::pair<uint32_t, uint32_t>> client_ranges;
};

struct TWebCreation {
    uint16_t port = kAnyPort; // 0xFFFF: any free port
    TWebStation station;
};

// What the advertisement reads of the station.
struct TAdvertisement {
    uint32_t session_host_address = 0; // host order, from the session information
    std::string webservip;             // station.ini [comlink] webservip
    std::string webservport;           // station.ini [comlink] webservport
    uint16_t fixed_flags = 0;          // the fixed values' flags word
    // Host lookup (dotted text or name) to a host-order address; false when it fails.
    std::function<bool(const std::string& text, uint32_t& address)> resolve;
    // Hands "address:port" to the library (set_web_advertisement).
    std::function<void(const std::string& text)> advertise;
};

struct TWebContext {
    TWebContext() = default;
    ~TWebContext(); // stops the thread, closes the sockets, gives back lent buffers
    TWebContext(const TWebContext&) = delete;
    TWebContext& operator=(const TWebContext&) = delete;

    TWebCreation creation;
    TWebStation& station() { return creation.station; }
    const TWebStation& station() const { return creation.station; }
    TStationArchive& archive() { return *creation.station.archive; }

    // The server's context: itself for the server and for a sink context,
    // the server's for each connection it serves.
    TWebContext* server = this;

    // ---- The server (its context only): thread, sockets, connections.
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<bool> stop_requested{false};
    int listen_fd = -1;
    int poll_fd = -1; // the readiness loop's epoll instance
    int wake_read = -1, wake_write = -1;
    bool listening = false;
    uint16_t web_port = 0;                                      // as bound
    std::vector<std::unique_ptr<TWebContext>> connection_store; // every connection context made
    std::vector<TWebContext*> spare;                            // free for the next connection
    std::vector<TWebContext*> open;                             // collecting or answering
    std::list<TWebContext*> lingering;   // answered, draining their input, oldest first
    std::list<TMappedFile> mapped_files; // data files mapped for sending, the last used first
    std::deque<TWebContext*> pool_queue; // requests waiting for the retrieval pool, in order
    TWebContext* pool_holder = nullptr;  // the connection whose answer borrows from it
    // UI ticks counted by run_web_timer; a connection's time-out is the tick it ends at.
    std::atomic<uint64_t> ticks{0};
    std::atomic<uint32_t> connections_open{0};
    uint64_t ticks_seen = 0;      // web thread: the count when time-outs were last looked at
    int64_t accept_resume_ms = 0; // accepting paused (out of descriptors) until then
    uint32_t map_save_ticks = 0;  // UI thread

    // ---- One connection (web thread).
    int conn_fd = -1;
    uint32_t interest = 0;     // the events asked for on conn_fd
    bool is_open = false;      // in the server's open list,
    size_t open_at = 0;        // at this place
    uint64_t timeout_tick = 0; // the tick at which it is dropped (0: none)
    bool waiting_for_pool = false;
    bool request_whole = false; // answered after its end was seen, with nothing after it
    std::list<TWebContext*>::iterator linger_at;
    bool is_lingering = false;
    int64_t linger_deadline_ms = 0;
    std::string client_address;

    // ---- The request (web thread).
    std::string received; // at most 32,767 bytes
    bool dispatched = false;
    bool peer_finished = false;     // the client closed its end after its request
    int64_t header_deadline_ms = 0; // a request line without its blank line: when to answer anyway
    std::string request_line, query_string, url_path, decoded_path;
    bool decode_failed = false; // a "%" without two hexadecimal digits
    bool get = false;           // GET (HEAD: only the header lines)
    std::string name_template;

    // ---- The answer (web thread): output produced and not yet taken by the socket.
    // A block read from a file lands here directly: the allocator leaves new
    // bytes unwritten, as the read fills them.
    std::vector<uint8_t, platform::TLargeAllocator<uint8_t>> out;
    size_t out_begin = 0;
    bool socket_full = false; // the socket took less than it was handed; writable again clears it
    uint64_t total_sent = 0;
    bool answer_ended = false;   // close_connection called: flush, then close
    bool closed = false;         // the connection is gone; output is dropped
    std::string* sink = nullptr; // tests and fuzzing: output goes here, no socket
    size_t sink_room = SIZE_MAX; // what the sink takes before it is "full", as a socket is
    TTransferKind transfer = TTransferKind::none;
    std::string date_text;

    // ---- Page state between slices.
    std::string listing_mi;      // FILES.HTM: the MI file being listed
    uint32_t listing_number = 0; // and the next file number
    // One data file: the data and index files, open for the whole answer so
    // that a slice reads without looking the names up again (and an index
    // unlinked by recycling shows as such); the data file mapped (nullptr
    // when it could not be), the records to send and the bytes sent of them.
    platform::Fd file_fd;
    platform::Fd file_index_fd;
    TMappedFile* file_map = nullptr;
    uint32_t file_records = 0;
    uint64_t file_offset = 0;

    // ---- Retrieval and downloads (the prepared transfers are the server's).
    TRetrievalState retrieval;
    std::vector<TPreparedTransfer> prepared;
    uint64_t prepared_serial = 0;
    uint32_t sequence = 1;
    uint32_t records_sent = 0;
    uint32_t span_start = 0, span_end = 0, span_count = 0;
    bool span_open_into_next = false;
    int span_stream = -1;
    TListingState listing;

    // ---- Data map (the server's) and ORVANTA.XML.
    std::unique_ptr<TDataMap> data_map;
    TXmlState xml;

    // ---- Status text and advertisement (the server's).
    mutable std::mutex status_lock;
    std::string status_text;
    bool advertise_allowed = false;
    bool advertised = false;

    // ---- The sky map of the last status page (the server's): 176 rows of a
    // filter byte and 176 one-bit pixels, drawn and read under its lock as
    // connections may be served on more than one thread.
    std::mutex sky_map_lock;
    std::array<uint8_t, 4048> sky_map{};

    // ---- Messages waiting to go out once no lock is held (the server's).
    std::mutex messages_lock;
    std::vector<std::pair<uint16_t, std::string>> messages;
};

// The station's web start and stop. `station_lock` is the station record's
// lock, the one the archive writer's calls are made under; neither call may
// be made with it held by the caller's thread while another thread waits
// for it to answer a request.
std::unique_ptr<TWebContext> start_station_web(const TWebCreation& creation,
                                               std::recursive_mutex& station_lock);
void stop_station_web(std::unique_ptr<TWebContext>& ctx, std::recursive_mutex& station_lock);

// Starts the server: the context, the listening socket, the data map's
// reset and the thread. Nil when the socket cannot be opened or the thread
// not started (the messages say why).
std::unique_ptr<TWebContext> start_web_server(const TWebCreation& creation);
// Stops the thread, closes the sockets, gives back every lent buffer; the
// caller saves the data map before and frees the context after.
void stop_web_server(std::unique_ptr<TWebContext>& ctx);
// A context without socket or thread whose answers go to `sink` (tests and
// fuzzing drive the dispatcher with it directly).
std::unique_ptr<TWebContext> make_web_context(const TWebCreation& creation, std::string* sink);
// Feeds request bytes as the socket would; true once the request was dispatched.
bool take_request_bytes(TWebContext& ctx, const char* bytes, size_t n);
// The client sends no more: a complete request line is answered as it stands.
void end_of_request(TWebContext& ctx);
// A sink context's next request on the same context (its prepared downloads kept).
void begin_web_request(TWebContext& ctx);
// A sink context's turn of the thread's loop: output moves into the sink as
// far as its room goes, and the answer under way makes its next slice.
void pump_web_output(TWebContext& ctx);
// Output produced and not yet taken.
size_t pending_web_output(const TWebContext& ctx);
// The connection is dropped unless it makes progress within `ticks` UI ticks.
void restart_web_timeout(TWebContext& ctx, int32_t ticks);

// UI tick (100 ms).
void run_web_timer(TWebContext& ctx);
void step_data_map(TWebContext& ctx);
void save_data_map(TWebContext& ctx);
void reset_data_map(TWebContext& ctx);
TDataMapHooks* web_data_map(TWebContext& ctx);
// "Web Server Port: " and the port, or empty (no context).
std::string get_web_status_text(const TWebContext* ctx);
void advertise_web_server(TWebContext& ctx, const TAdvertisement& a);

// ---- The send layer of the page builders (web thread).
void send_data(TWebContext& ctx, const void* bytes, size_t n);
// Sends `n` bytes of file `fd` from `at`, read straight into the output and
// handed to the socket; false when the file does not hold them (nothing is
// then sent).
bool send_file_block(TWebContext& ctx, int fd, off_t at, size_t n);
// Hands bytes to the socket as they are, with no copy of their own (a mapped
// file, read under the archive lock): what the socket does not take is not
// kept, the caller hands it again later. The bytes taken; 0 while output
// waits or the socket is full. A sink takes what its room allows, as a socket.
size_t send_in_place(TWebContext& ctx, const uint8_t* bytes, size_t n);
// The data file open in file_fd, `bytes` long, mapped for this answer
// (file_map; left nullptr when it cannot be mapped).
void map_data_file(TWebContext& ctx, size_t bytes);
void send_line(TWebContext& ctx, const std::string& text);
// Sends the line unless the output is blocked.
void send_line_if_clear(TWebContext& ctx, const std::string& text);
// The output is blocked: the socket has not taken what was produced.
bool output_blocked(const TWebContext& ctx);
// The answer is complete: what is produced goes out, then the connection closes.
void close_connection(TWebContext& ctx);
// Stores the Date text of now: "Sun, 06 Nov 1994 08:49:37 GMT".
const std::string& format_http_date(TWebContext& ctx);
std::string http_date_text(int64_t seconds_since_2000);
// The first lines of an HTML answer: status, server, content type, Date (when
// asked), the no-cache pair (when asked) and the empty line.
void send_html_header(TWebContext& ctx, bool date, bool no_cache);
// The n-th word (1 = first) of a text, words separated by blanks.
std::string nth_word(const std::string& text, int n);
// A library message, delivered once no lock is held.
void note_web_message(TWebContext& ctx, uint16_t code, const std::string& text);
void deliver_web_messages(TWebContext& ctx);

// The retrieval pool (message 707 when it is empty).
TRecordBuffer* take_retrieval_buffer(TWebContext& ctx);
void return_retrieval_buffer(TWebContext& ctx, TRecordBuffer* b);
uint32_t free_retrieval_buffers(const TWebContext& ctx);
// Ends whatever transfer is under way and gives its buffers back.
void end_transfer(TWebContext& ctx);
// Seconds since 2000 now.
double web_now(const TWebContext& ctx);

} // namespace mirva2

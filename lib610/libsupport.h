// The library's time, text, list, host-lookup and file-access routines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace lib610 {

struct TDateRecord {
    uint16_t year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    uint16_t day_of_year = 1;
};

// Whole seconds since 2000-01-01 00:00:00.
int64_t date_to_seconds(const TDateRecord& d);
void split_day_of_year(int year, int day_of_year, uint16_t& month, uint16_t& day);
TDateRecord seconds_to_date(int64_t seconds);

std::string zero_pad(const std::string& text, size_t width);
// Equal texts, letter case ignored (names of filters, detectors and queues).
bool same_text(const std::string& a, const std::string& b);
// "YYYY-MM-DD HH:MM:SS"; a negative value gives "Invalid Time       ".
std::string seconds_to_text(int64_t seconds);
// "[MM:SS] " of a time in seconds since 2000 (the packet log's stamp).
std::string minute_second_text(int64_t seconds);

// Appends `node` to a singly linked list whose link is the member `next`;
// returns the head (the new node when the list was empty).
template <typename Node> Node* append_list_node(Node* head, Node* node) {
    node->next = nullptr;
    if (!head) return node;
    Node* p = head;
    while (p->next)
        p = p->next;
    p->next = node;
    return head;
}

// Text to an IPv4 address in host order (first octet in the high byte).
// "255.255.255.255" gives all ones with looked_up clear; dotted text its
// address with looked_up clear; anything else is looked up as a host name
// (looked_up set) and gives all ones when it cannot be resolved.
uint32_t resolve_host(const std::string& text, bool& looked_up);

// File access of the continuity files. When the create block's callback is
// set, every operation is handed to it instead of the system.
enum class TFileOp : int {
    open = 0,
    close = 1,
    remove = 2,
    seek = 3,
    read = 4,
    write = 5,
    sync = 6,   // the file's data reaches the disk before it is renamed
    rename = 7, // `name` becomes `new_name`, replacing a file of that name
};

struct TFileAccessCall {
    TFileOp op;
    std::string name;     // open, delete
    void* buffer;         // read, write
    int64_t value;        // open: 2 create anew, 3 open existing; seek: offset; read/write: count
    int64_t value2;       // open: access (0x80000000 read, 0x40000000 write); others: handle
    int64_t result;       // handle, byte count, or non-zero for a failed seek, sync or rename
    std::string new_name; // rename
};

using TFileAccessCallback = std::function<void(TFileAccessCall&)>;

enum : int { kFileCreate = 1, kFileRead = 4, kFileWrite = 8 };

int64_t file_open(const TFileAccessCallback& cb, const std::string& name, int flags);
void file_close(const TFileAccessCallback& cb, int64_t handle);
bool file_seek(const TFileAccessCallback& cb, int64_t handle, int64_t offset); // true on failure
bool file_read(const TFileAccessCallback& cb, int64_t handle, void* buf,
               int64_t count); // true unless whole
bool file_write(const TFileAccessCallback& cb, int64_t handle, const void* buf, int64_t count);
// Reads up to `count` bytes; the number read (0 at the end, negative on an error).
int64_t file_read_some(const TFileAccessCallback& cb, int64_t handle, void* buf, int64_t count);
void file_delete(const TFileAccessCallback& cb, const std::string& name);
bool file_sync(const TFileAccessCallback& cb, int64_t handle); // true on failure
bool file_rename(const TFileAccessCallback& cb, const std::string& from,
                 const std::string& to); // true on failure

} // namespace lib610

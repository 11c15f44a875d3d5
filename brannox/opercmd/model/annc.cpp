#include "brannox/opercmd/model/annc.h"

#include <cstring>

#include "common/addrtext.h"
#include "common/byteorder.h"

namespace annc {

namespace {

uint8_t* entry_at(TDeviceContext& ctx, int t) {
    return ctx.d.announcements.edited.data() + kFirstEntry + size_t(t) * kEntrySize;
}
const uint8_t* entry_at(const TDeviceContext& ctx, int t) {
    return ctx.d.announcements.edited.data() + kFirstEntry + size_t(t) * kEntrySize;
}

// An address field's text: empty gives 0; anything else must be a dotted
// address. A text that does not parse is refused rather than dropped, so a
// typing slip never silently turns an entry off.
bool parse_address(const std::string& text, uint32_t& address) {
    if (text.empty()) {
        address = 0;
        return true;
    }
    const uint32_t a = parse_dotted_ip(text);
    if (a == kNoAddress) return false;
    address = a;
    return true;
}

// A 16-bit field: the whole number must fit; it is never cut to its low bits.
bool parse_word(const std::string& text, uint16_t& v) {
    int64_t n = 0;
    if (!textutil::parse_integer(text, n) || n < 0 || n > 0xFFFF) return false;
    v = uint16_t(n);
    return true;
}

std::string address_text(const uint8_t* p) {
    uint32_t a = 0;
    std::memcpy(&a, p, 4); // network order in memory, as the record holds it
    return a == 0 ? std::string() : ip_to_text(a);
}

void put_address(uint8_t* p, uint32_t a) {
    std::memcpy(p, &a, 4);
}

} // namespace

int TAnncForm::entries_in_use(const TDeviceContext& ctx) const {
    return be16(ctx.d.announcements.edited.data() + 4);
}

void TAnncForm::load(TDeviceContext& ctx) {
    ctx.d.announcements.edited = ctx.d.announcements.received;
    edited_.fill(false);
    tab = 0;
    show_entry(ctx, 0);
    const uint16_t unlock = be16(ctx.d.announcements.edited.data() + 6);
    unlock_ethernet = unlock & kUnlockEthernet;
    unlock_serial1 = !ctx.d.newer_model && (unlock & kUnlockSerial1);
    unlock_serial2 = !ctx.d.newer_model && (unlock & kUnlockSerial2);
}

void TAnncForm::show_entry(const TDeviceContext& ctx, int t) {
    const uint8_t* e = entry_at(ctx, t);
    const bool newer = ctx.d.newer_model;
    TEntryFields f;
    f.random_enabled = newer || system_software_version(ctx.s) >= 0x0159;
    if (t < entries_in_use(ctx) || edited_[size_t(t)]) {
        f.receiver = address_text(e);
        f.router = address_text(e + 4);
    }
    f.port = std::to_string(be16(e + 14));
    f.timeout = std::to_string(be16(e + 8));
    f.resume = std::to_string(be16(e + 10));
    const uint16_t flags = be16(e + 12);
    f.ethernet = newer || (flags & kEthernet);
    f.serial1 = !newer && (flags & kSerial1);
    f.serial2 = !newer && (flags & kSerial2);
    for (size_t i = 0; i < 4; ++i) {
        f.data_port_enabled[i] = ctx.d.packet_shares[i] != 0;
        f.data_port[i] = f.data_port_enabled[i] && (flags & (1u << i));
    }
    f.stop = flags & kStop;
    f.random = flags & kRandomPort;
    fields = f;
}

std::string TAnncForm::store_entry(TDeviceContext& ctx, int t) {
    uint8_t* e = entry_at(ctx, t);
    edited_[size_t(t)] = true;
    uint32_t receiver = 0;
    if (!parse_address(fields.receiver, receiver)) return kBadReceiver;
    put_address(e, receiver);
    uint32_t router = 0;
    // A router means nothing without a receiver: its text is dropped then.
    if (receiver != 0 && !parse_address(fields.router, router)) return kBadRouter;
    put_address(e + 4, router);
    uint16_t v = 0;
    if (!parse_word(fields.port, v)) return kBadPort;
    put_be16(e + 14, v);
    if (!parse_word(fields.timeout, v)) return kBadTimeout;
    put_be16(e + 8, v);
    if (!parse_word(fields.resume, v)) return kBadResume;
    put_be16(e + 10, v);
    uint16_t flags = 0;
    if (ctx.d.newer_model) {
        flags = kEthernet;
    } else {
        if (fields.serial1) flags |= kSerial1;
        if (fields.serial2) flags |= kSerial2;
        if (fields.ethernet) flags |= kEthernet;
    }
    for (size_t i = 0; i < 4; ++i)
        if (fields.data_port[i] && fields.data_port_enabled[i]) flags |= uint16_t(1u << i);
    if (fields.stop) flags |= kStop;
    if (fields.random) flags |= kRandomPort;
    put_be16(e + 12, flags);
    return {};
}

void TAnncForm::change_tab(TDeviceContext& ctx, int t) {
    if (t < 0 || t >= kEntries) return;
    const std::string bad = store_entry(ctx, tab);
    if (!bad.empty()) ctx.notify.error(bad);
    tab = t;
    show_entry(ctx, t);
}

void TAnncForm::stop_all(TDeviceContext& ctx) {
    for (int t = 0; t < kEntries; ++t) {
        uint8_t* e = entry_at(ctx, t);
        put_be16(e + 12, uint16_t(be16(e + 12) | kStop));
    }
    show_entry(ctx, tab);
}

bool TAnncForm::apply(TDeviceContext& ctx) {
    const std::string bad = store_entry(ctx, tab);
    if (!bad.empty()) {
        ctx.notify.error(bad);
        return false;
    }
    const TRecord<kRecordSize> work = ctx.d.announcements.edited;
    const int in_use = be16(work.data() + 4);
    TRecord<kRecordSize> packed{};
    uint16_t count = 0;
    for (int t = 0; t < kEntries; ++t) {
        const uint8_t* e = work.data() + kFirstEntry + size_t(t) * kEntrySize;
        uint32_t receiver = 0;
        std::memcpy(&receiver, e, 4);
        // Slots past the number in use that no tab gave hold nothing the
        // user saw, so they are not sent.
        if (receiver == 0 || (t >= in_use && !edited_[size_t(t)])) continue;
        std::memcpy(packed.data() + kFirstEntry + size_t(count) * kEntrySize, e, kEntrySize);
        ++count;
    }
    put_be16(packed.data() + 4, count);
    uint16_t unlock = unlock_ethernet ? kUnlockEthernet : 0;
    if (!ctx.d.newer_model) {
        if (unlock_serial1) unlock |= kUnlockSerial1;
        if (unlock_serial2) unlock |= kUnlockSerial2;
    }
    put_be16(packed.data() + 6, unlock);
    put_be16(packed.data(), 2);
    if (!send_record(ctx, 105, 2, packed.data(), packed.size(), "Announcements")) return false;
    // The working copy is what was sent; its slots now count from the first.
    ctx.d.announcements.edited = packed;
    edited_.fill(false);
    return true;
}

} // namespace annc

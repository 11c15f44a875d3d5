// The manufacturer's area of the simulated datalogger: command 29 is taken
// only with the digest of the factory password, and the digest never goes
// back out (reply 168 carries zeros in its place). The texts that wrap the
// password are the simulator's own copy, so a change on Brannox's side
// shows as a refused command here.
#include <algorithm>
#include <cctype>

#include "tools/v610sim/simcore.h"
#include "tools/v610sim/simmd5.h"

namespace v610sim {

namespace {
constexpr uint8_t kAck = 160, kError = 162, kManufacturerReply = 168;
constexpr size_t kDigestBytes = 16;

std::array<uint8_t, 16> factory_digest_of(const std::string& password) {
    std::string text = "amber gates" + password + "silver lanterns";
    if (text.size() > 255) text.resize(255);
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return md5(text);
}
} // namespace

void Simulator::Impl::keep_factory_password() {
    factory_digest_kept = cfg.factory_password_set;
    if (factory_digest_kept) factory_digest = factory_digest_of(cfg.factory_password);
}

Reply Simulator::Impl::manufacturer_area_read() {
    Reply r;
    r.send = true;
    r.code = kManufacturerReply;
    r.body = persona.ram("manuf");
    std::fill(r.body.begin(), r.body.begin() + long(kDigestBytes), uint8_t(0));
    return r;
}

Reply Simulator::Impl::manufacturer_area_write(const Bytes& body) {
    Reply r;
    r.send = true;
    Bytes& rec = persona.ram("manuf");
    std::array<uint8_t, 16> sent{};
    if (body.size() == rec.size()) std::copy_n(body.begin(), kDigestBytes, sent.begin());
    if (body.size() != rec.size() || (factory_digest_kept && sent != factory_digest)) {
        r.code = kError;
        put16(r.body, uint16_t(body.size() != rec.size() ? 4 : 0));
        return r;
    }
    if (!factory_digest_kept) event("manufacturer's area: a new unit keeps its first password");
    factory_digest_kept = true;
    factory_digest = sent;
    rec = body;
    std::fill(rec.begin(), rec.begin() + long(kDigestBytes), uint8_t(0));
    // The newer model stores the factory record at once.
    if (cfg.model == Model::V615) persona.eeprom("manuf") = rec;
    dump_record("manuf");
    r.code = kAck;
    return r;
}

} // namespace v610sim

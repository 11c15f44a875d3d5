// Replies as a storage device sends them, built here so that the tests, the
// fuzz seeds and the split-feeding checks share them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline std::string http_head(const std::string& status, const std::vector<std::string>& fields) {
    std::string s = "HTTP/1.0 " + status + "\r\n";
    for (const auto& f : fields)
        s += f + "\r\n";
    return s + "\r\n";
}

// A record of `len` bytes whose blockette 1000 (after the 48-byte header)
// gives exponent `exp`, filled with a pattern of `seed`.
inline std::string mseed_like_record(size_t len, int exp, uint8_t seed) {
    std::string r(len, '\0');
    for (size_t i = 0; i < len; ++i)
        r[i] = char(uint8_t(seed + i * 7));
    const char seq[] = "000001D ";
    for (int i = 0; i < 8; ++i)
        r[size_t(i)] = seq[i];
    if (len > 54) {
        r[48] = 0x03, r[49] = char(0xE8); // blockette 1000
        r[54] = char(exp);
    }
    return r;
}

inline const char* day_map_reply() {
    return "HTTP/1.0 200 OK\r\nContent-type: text/xml\r\n\r\n"
           "<?xml version=\"1.0\"?>\r\n<DAYMAP><RECSIZE>512</RECSIZE>\r\n"
           "<MTH>2009-03<DAYS>1-3,5</DAYS></MTH>\r\n<MTH>2009-04<DAYS>30</DAYS></MTH></DAYMAP>\r\n";
}

inline const char* stream_map_reply() {
    return "HTTP/1.0 200 OK\r\n\r\n<?xml version=\"1.0\" encoding=\"iso-8859-1\" "
           "?>\r\n<streammap>\r\n"
           "<str>__.BHZ<desc>Vertical 40 Hz</desc>\r\n"
           "<day>2009-03-03<hr>0-2,5,23</hr></day>\r\n"
           "<day>2009-03-07<hr>7,30</hr></day>\r\n</str>\r\n"
           "<str>01.LHN<day>2009-03-04<hr>4-5</hr></day>\r\n<day>2009-03-06<hr>1</hr></day></"
           "str>\r\n"
           "<str>__.VHZ<desc>Slow 0.1 Hz</desc></str>\r\n"
           "</streammap>\r\n";
}

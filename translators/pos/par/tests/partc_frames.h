#pragma once
// Register frames for the tests: the Ethernet header of a register
// station, the packet type, L and the packet's bytes from byte 20 on,
// padded to the 60 bytes of a short Ethernet frame.
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A frame from sender to addressee: packet type, then body as bytes 20... ;
// L is set so the packet ends with body (L + 21 = 20 + body size).
inline Bytes partc_frame(uint8_t type, const Bytes &body, uint8_t sender = 3, uint8_t addressee = 9)
{
    Bytes f = {0xff, 0xff, 0xff, 0xff, 0xff, addressee, 0, 0, 0, 0, 0, sender, 0x88, 0xb5, 0, 0, 0, type};
    int len = int(body.size()) - 1; // 20 + size = L + 21
    f.push_back(uint8_t(len & 0xff));
    f.push_back(uint8_t(len >> 8));
    f.insert(f.end(), body.begin(), body.end());
    if (f.size() < 60)
        f.resize(60, 0);
    return f;
}

// A menu data packet: table code, first entry (or byte offset), last byte
// offset, entries.
inline Bytes partc_download(int code, int first, int last, const Bytes &entries)
{
    Bytes body = {0x00,
                  0x08,
                  uint8_t(code & 0xff),
                  uint8_t(code >> 8),
                  uint8_t(first & 0xff),
                  uint8_t(first >> 8),
                  uint8_t(last & 0xff),
                  uint8_t(last >> 8)};
    body.insert(body.end(), entries.begin(), entries.end());
    return partc_frame(23, body);
}

inline Bytes partc_text(const std::string &s) { return Bytes(s.begin(), s.end()); }

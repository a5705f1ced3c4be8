// zvpan2's packet checker.
#include "translators/pos/pan2/pan2.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace {

// Collects serial bytes, cuts packets out of them and prints whether each one passes its check.
// pan2_input appends what was read and calls take_packets, which lines the buffer up on a start
// byte, looks for the end sequence and gives the packet to pan2_check. An unfinished packet stays
// in the buffer for the next read, and the buffer is trimmed when it outgrows PAN2_COLLECT_MAX.
constexpr unsigned char START = 0xB0, START_ALT = 0xB5, DLE = 0x10, EOT = 0x04;

// Between calls this is either empty or begins with a start byte.
std::vector<unsigned char> collected;

void dump(const unsigned char *bytes, int n)
{
    for (int i = 0; i < n; i++) {
        if (isprint(bytes[i]))
            printf("%02x (%c)  ", bytes[i], bytes[i]);
        else
            printf("%02x ( )  ", bytes[i]);
        if (i % 10 == 9)
            printf("\n");
    }
    printf("\n");
}

// Position of the packet's start byte: the first 0xB0, else the first 0xB5.
long find_start(size_t from)
{
    auto b = collected.begin() + long(from);
    auto s = std::find(b, collected.end(), START);
    // 0xB5 counts only when no 0xB0 follows from here on, so a 0xB5 in front of a 0xB0 is passed
    // over.
    if (s == collected.end())
        s = std::find(b, collected.end(), START_ALT);
    return s == collected.end() ? -1 : long(s - collected.begin());
}

// Position of the DLE of the end sequence after start, or -1.
long find_end(size_t start)
{
    for (size_t i = start + 1; i + 2 < collected.size(); i++)
        if (collected[i] == DLE && collected[i + 1] == '1' && collected[i + 2] == EOT)
            return long(i);
    return -1;
}

// One pass over the collected bytes: every whole packet checked.
void take_packets(void)
{
    for (;;) {
        long start = find_start(0);
        if (start < 0) {
            collected.clear();
            return;
        }
        collected.erase(collected.begin(), collected.begin() + start);
        long end = find_end(0);
        // The end has not come yet; the bytes stay for the next read.
        if (end < 0)
            return;
        for (long i = end - 1; i > 0; i--) // a later 0xB0 before the end starts the packet
            if (collected[size_t(i)] == START) {
                collected.erase(collected.begin(), collected.begin() + i);
                end -= i;
                break;
            }
        // The packet runs through the DLE of the end sequence. The '1' and EOT stay behind and are
        // dropped by the next pass, as neither is a start byte.
        int n = int(end + 1);
        printf("Got a packet\n");
        int type;
        if (pan2_check(collected.data(), n, &type) == 0) {
            printf("Good packet of type %02x\n", type);
            dump(collected.data(), n);
        }
        collected.erase(collected.begin(), collected.begin() + n);
    }
}

} // namespace

int pan2_check(const unsigned char *packet, int n, int *type)
{
    *type = -1;
    if (n < 14) { // start, header, type, the check byte and the end DLE
        printf("Bad Packet! \nshort packet of %d bytes\n", n);
        dump(packet, n);
        return -1;
    }
    int expected = packet[n - 4];
    std::vector<unsigned char> p;
    for (int i = 0; i < n; i++) {
        p.push_back(packet[i]);
        // A doubled DLE stands for one data byte, so the sum takes it once.
        if (packet[i] == DLE && i + 1 < n && packet[i + 1] == DLE)
            i++;
    }
    // The XOR starts from 1, not 0. In a 20-byte packet without doubled DLEs it covers bytes 8 to
    // 13 and must equal byte 16.
    int bcc = 1;
    for (int i = 8; i <= int(p.size()) - 7; i++)
        bcc ^= p[size_t(i)];
    if (bcc != expected) {
        printf("Bad Packet! \nActual bcc: %d \nExpected bcc: %d\n", bcc, expected);
        dump(packet, n);
        return -1;
    }
    *type = p[9];
    return 0;
}

void pan2_input(const unsigned char *bytes, int n)
{
    printf("Received %d bytes:\n", n);
    dump(bytes, n);
    printf("Recieved from the com port.\n");
    dump(bytes, n);
    collected.insert(collected.end(), bytes, bytes + n);
    take_packets();
    // A start byte whose end never came: go on from the next start byte.
    while (collected.size() > size_t(PAN2_COLLECT_MAX)) {
        long next = find_start(1);
        // When no later start byte brings the buffer within the limit, the newest PAN2_COLLECT_MAX
        // bytes are kept and lined up on a start byte again, or dropped if they hold none.
        if (next < 0 || collected.size() - size_t(next) > size_t(PAN2_COLLECT_MAX)) {
            collected.erase(collected.begin(), collected.end() - PAN2_COLLECT_MAX);
            long s = find_start(0);
            collected.erase(collected.begin(), s < 0 ? collected.end() : collected.begin() + s);
        } else {
            collected.erase(collected.begin(), collected.begin() + next);
        }
        take_packets();
    }
    printf("Current population of buffer:\n");
    dump(collected.data(), int(collected.size()));
    fflush(stdout);
}

int pan2_collected(void) { return int(collected.size()); }

// Swapping with an empty vector also gives the memory back, which clear() need not do.
void pan2_reset(void) { std::vector<unsigned char>().swap(collected); }

#include "udpfilter.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/errlog.h"

namespace {

// One "a.b.c.d" or "a.b.c.d/bits".
bool parse_net(const std::string &text, UDPFILTER_NET *net)
{
    std::string addr = text;
    int bits = 32;
    size_t slash = text.find('/');
    if (slash != std::string::npos) {
        addr = text.substr(0, slash);
        const char *b = text.c_str() + slash + 1;
        char *end = nullptr;
        long v = std::strtol(b, &end, 10);
        if (end == b || *end != '\0' || v < 0 || v > 32)
            return false;
        bits = (int)v;
    }
    struct in_addr in;
    if (inet_pton(AF_INET, addr.c_str(), &in) != 1)
        return false;
    net->mask = bits == 0 ? 0 : ~0u << (32 - bits);
    net->addr = ntohl(in.s_addr) & net->mask;
    return true;
}

} // namespace

int UDPFILTER_add_registers(UDPFILTER *f, const char *list, FILE *err)
{
    const char *p = list;
    while (*p) {
        char *end = nullptr;
        errno = 0;
        long v = std::strtol(p, &end, 10);
        if (end == p || (*end != ',' && *end != '\0') || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
            std::fprintf(err, "Invalid register number(s) specification: \"%s\"\n", list);
            return -1;
        }
        if (f->registers.size() == UDPFILTER_MAX_REGISTERS) {
            std::fprintf(err, "Number of registers specified exceeds maximum of %d\n", UDPFILTER_MAX_REGISTERS);
            return -1;
        }
        f->registers.push_back((int32_t)v);
        p = *end == ',' ? end + 1 : end;
    }
    return 0;
}

int UDPFILTER_add_senders(UDPFILTER *f, const char *list, FILE *err)
{
    std::string all(list);
    size_t start = 0;
    for (;;) {
        size_t comma = all.find(',', start);
        std::string item = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        UDPFILTER_NET net;
        if (!parse_net(item, &net)) {
            std::fprintf(err, "Invalid sender specification: \"%s\"\n", list);
            return -1;
        }
        f->allow.push_back(net);
        if (comma == std::string::npos)
            return 0;
        start = comma + 1;
    }
}

int UDPFILTER_register(const UDPFILTER *f, const char *text)
{
    if (f->registers.empty())
        return UDPFILTER_PASS;
    const char *at = std::strstr(text, "regNo");
    const char *gt = at ? std::strchr(at, '>') : nullptr;
    if (!gt)
        return UDPFILTER_NO_REGNO;
    const char *digits = gt + 1;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(digits, &end, 10);
    if (end == digits || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return UDPFILTER_BAD_REGNO;
    for (int32_t r : f->registers)
        if (r == v)
            return UDPFILTER_PASS;
    return UDPFILTER_NOT_LISTED;
}

bool UDPFILTER_sender_allowed(UDPFILTER *f, uint32_t addr)
{
    if (f->allow.empty())
        return true;
    for (const UDPFILTER_NET &net : f->allow)
        if ((addr & net.mask) == net.addr)
            return true;
    if (f->refused.count(addr))
        return false;
    if (f->refused.size() < UDPFILTER_REFUSED_MAX) {
        f->refused.insert(addr);
        struct in_addr in = {htonl(addr)};
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &in, text, sizeof text);
        ERRLOG_REPORT("ERROR: datagrams from %s refused: not an allowed sender.", text);
    } else if (!f->refused_full_logged) {
        f->refused_full_logged = true;
        ERRLOG_REPORT("ERROR: datagrams from more than %zu senders refused; the others are not logged.",
                      UDPFILTER_REFUSED_MAX);
    }
    return false;
}

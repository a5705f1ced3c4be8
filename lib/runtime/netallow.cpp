/*
 * Decides whether an IPv4 peer may connect. NETALLOW_add fills the list through NETALLOW_parse,
 * and NETALLOW_check matches addresses against it, keeping in the same record what was refused so
 * the caller knows when to log.
 */
#include "netallow.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <string>

int NETALLOW_parse(const char *text, NETALLOW_NET *net)
{
    std::string addr = text;
    int bits = 32;
    size_t slash = addr.find('/');
    if (slash != std::string::npos) {
        const char *b = text + slash + 1;
        char *end = nullptr;
        long v = std::strtol(b, &end, 10);
        // strtol would accept a sign or a leading blank, so these are refused by hand.
        if (end == b || *end != '\0' || v < 0 || v > 32 || *b == '-' || *b == '+' || *b == ' ')
            return -1;
        bits = (int)v;
        addr.resize(slash);
    }
    struct in_addr in;
    if (inet_pton(AF_INET, addr.c_str(), &in) != 1)
        return -1;
    net->mask = bits == 0 ? 0 : ~0u << (32 - bits);
    net->addr = ntohl(in.s_addr) & net->mask;
    return 0;
}

int NETALLOW_add(NETALLOW *a, const char *text)
{
    NETALLOW_NET net;
    if (NETALLOW_parse(text, &net) != 0)
        return -1;
    a->nets.push_back(net);
    return 0;
}

int NETALLOW_check(NETALLOW *a, uint32_t addr)
{
    if (a->nets.empty())
        return NETALLOW_PASS;
    for (const NETALLOW_NET &net : a->nets) {
        if ((addr & net.mask) == net.addr)
            return NETALLOW_PASS;
    }
    if (a->refused.count(addr))
        return NETALLOW_REFUSED;
    if (a->refused.size() < NETALLOW_REFUSED_MAX) {
        a->refused.insert(addr);
        return NETALLOW_REFUSED_NEW;
    }
    // With the set full, new addresses are no longer stored; the flag makes NETALLOW_REFUSED_MANY
    // come back once.
    if (a->refused_full_logged)
        return NETALLOW_REFUSED;
    a->refused_full_logged = true;
    return NETALLOW_REFUSED_MANY;
}

const char *NETALLOW_text(uint32_t addr, char *text)
{
    struct in_addr in = {htonl(addr)};
    inet_ntop(AF_INET, &in, text, INET_ADDRSTRLEN);
    return text;
}

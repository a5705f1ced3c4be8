/*
 * Decides which datagrams pass, by register number and by sender address. The add functions fill
 * the two lists of a UDPFILTER from comma-separated text, and the checks judge a packet's text or
 * its source address against them. Neither check looks at the other's list.
 */
#include "udpfilter.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/errlog.h"

// Numbers stored before a bad field stay in the filter when -1 is returned.
int UDPFILTER_add_registers(UDPFILTER *f, const char *list, FILE *err)
{
    const char *p = list;
    while (*p) {
        char *end = nullptr;
        errno = 0;
        long v = std::strtol(p, &end, 10);
        // The INT32 bounds matter where long has 64 bits: there 3000000000 parses without ERANGE.
        if (end == p || (*end != ',' && *end != '\0') || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
            std::fprintf(err, "Invalid register number(s) specification: \"%s\"\n", list);
            return -1;
        }
        if (f->registers.size() == UDPFILTER_MAX_REGISTERS) {
            std::fprintf(err, "Number of registers specified exceeds maximum of %d\n", UDPFILTER_MAX_REGISTERS);
            return -1;
        }
        f->registers.push_back((int32_t)v);
        // For "3,7," this lands on the NUL and the loop ends; "3,,7" fails, as strtol finds no
        // digits at the second comma.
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
        // An empty item, as after a trailing comma, is handed on too.
        if (NETALLOW_add(&f->senders, item.c_str()) != 0) {
            std::fprintf(err, "Invalid sender specification: \"%s\"\n", list);
            return -1;
        }
        if (comma == std::string::npos)
            return 0;
        start = comma + 1;
    }
}

int UDPFILTER_register(const UDPFILTER *f, const char *text)
{
    // With no register chosen the text is not examined, so a packet without "regNo" passes too.
    if (f->registers.empty())
        return UDPFILTER_PASS;
    const char *at = std::strstr(text, "regNo");
    const char *gt = at ? std::strchr(at, '>') : nullptr;
    if (!gt)
        return UDPFILTER_NO_REGNO;
    const char *digits = gt + 1;
    char *end = nullptr;
    errno = 0;
    // Unlike in a list, other text may follow the number: "regNo>12<" gives 12.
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
    int r = NETALLOW_check(&f->senders, addr);
    char text[INET_ADDRSTRLEN];
    if (r == NETALLOW_REFUSED_NEW)
        ERRLOG_REPORT("ERROR: datagrams from %s refused: not an allowed sender.", NETALLOW_text(addr, text));
    else if (r == NETALLOW_REFUSED_MANY)
        ERRLOG_REPORT("ERROR: datagrams from more than %zu senders refused; the others are not logged.",
                      NETALLOW_REFUSED_MAX);
    return r == NETALLOW_PASS;
}

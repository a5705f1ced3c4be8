// zvethdump's option values and the printing both modes share.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ethdump.h"
#include "runtime/kwz.h"

namespace {

// Longest time an option may name: far beyond any capture, and small enough
// to stay exact in milliseconds.
constexpr double SECONDS_MAX = 1e12;

// One number of "%lf" at the start of text; its end in *end.
bool read_number(const char *text, double *value, const char **end)
{
    int used = 0;
    if (std::sscanf(text, "%lf%n", value, &used) != 1)
        return false;
    *end = text + used;
    return std::isfinite(*value) && std::fabs(*value) <= SECONDS_MAX;
}

uint64_t to_ms(double seconds) { return uint64_t(std::fabs(seconds) * 1000.0 + 0.5); }

} // namespace

int ETHDUMP_parse_window(const char *arg, ETHDUMP_WINDOW *w)
{
    double begin = 0, end = 0;
    const char *rest = nullptr;
    if (!read_number(arg, &begin, &rest))
        return -1;
    w->begin_ms = to_ms(begin);
    w->end_ms = 0;
    w->open_end = true;
    // As "%lf,%lf": a second number is read only right after the comma.
    int used = 0;
    if (*rest == ',' && std::sscanf(rest + 1, "%lf%n", &end, &used) == 1) {
        if (!std::isfinite(end) || std::fabs(end) > SECONDS_MAX)
            return -1;
        w->end_ms = to_ms(end);
        w->open_end = w->end_ms == 0;
    }
    return 0;
}

int ETHDUMP_parse_seconds(const char *arg, uint64_t *ms)
{
    double secs = 0;
    const char *rest = nullptr;
    if (!read_number(arg, &secs, &rest))
        return -1;
    *ms = to_ms(secs);
    return 0;
}

int ETHDUMP_parse_answer(const char *arg, ETHDUMP_OPTIONS *o)
{
    // "%[^,],%s": a non-empty part before the first comma, and a word after it.
    const char *comma = std::strchr(arg, ',');
    if (!comma || comma == arg)
        return -1;
    std::string enq(arg, size_t(comma - arg));
    std::string ack(comma + 1);
    ack = ack.substr(0, ack.find_first_of(" \t\n\v\f\r"));
    if (ack.empty())
        return -1;
    char decoded[1];
    if (str_unescape_c(decoded, enq.c_str(), 1) < 1)
        return -1;
    o->enq = uint8_t(decoded[0]);
    o->ack_length = str_unescape_c(reinterpret_cast<char *>(o->ack), ack.c_str(), ETHDUMP_ACK_MAX);
    o->answer = true;
    return 0;
}

void ETHDUMP_print_pos(const ETHDUMP_OPTIONS *o, TEXTDUMP_TEXAS *texas, uint64_t ms, const uint8_t *data, size_t n)
{
    if (o->texas)
        TEXTDUMP_texas(stdout, stderr, texas, ms, data, n);
    else
        TEXTDUMP_pos(stdout, ms, data, n);
}

void ETHDUMP_print_event(uint64_t ms, uint32_t code) { TEXTDUMP_event(stdout, ms, code); }

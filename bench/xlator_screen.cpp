// Screen-kind benchmark: the real zvserver starts zvxlator in a private
// namespace; a POS on port 9162 repaints a full 24-row order screen again and
// again (23 order lines and the tax-and-total row, written last), and a
// subscriber (mask 0x8) takes the COD frames. Prints, for xpient and for
// aloha530 (which rebuilds the order with IDENT_rebuild), the time from the
// last POS byte of a repaint to the last COD frame of its list (p50, p99,
// max), and the translator's own share: the same repaint fed to the kind in
// this process, its records written to a socket that is drained. Needs root
// (namespace).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/config_dict.h"
#include "runtime/itc.h"
#include "runtime/zvwire.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "xlator/postables.h"

namespace {

constexpr int kRepaints = 500;
constexpr int kLines = 23;

std::string write_row(int row, const std::string &text)
{
    char head[16];
    snprintf(head, sizeof head, "W%02d01", row);
    return "\x02" + std::string(head) + text + "\x03";
}

std::string at_right(const std::string &left, const std::string &amount, size_t width)
{
    return left + std::string(width - left.size() - amount.size(), ' ') + amount;
}

struct Screen {
    const char *kind;
    std::string conf;  // zv.conf lines before the start line
    std::string start; // bytes that open the order
    std::string (*line)(int i);
    std::string total;
};

std::string xpient_line(int i) { return at_right("  1 ITEM " + std::to_string(i), std::to_string(i) + ".50", 24); }

std::string aloha_line(int i) { return at_right(" (1) ITEM " + std::to_string(i), std::to_string(i) + ".50", 42); }

// The COD type of a frame, 0 for other frames (day-part broadcasts).
int cod_type(const std::string &f)
{
    ZV_COD c;
    ZV_HDR h = HUBTEST_header(f);
    std::string data = HUBTEST_data(f);
    if (h.type != ZV_MSG_COD || zvwire_cod_decode(reinterpret_cast<const uint8_t *>(data.data()), data.size(), &c) != 0)
        return 0;
    return c.type;
}

// Frames until the list's closing total record; its count, or -1 on a stall.
long until_total(HUBTEST_PEER *sub)
{
    for (long n = 1;; n++) {
        std::string f;
        if (HUBTEST_read_raw(sub, &f, 5000) != 0)
            return -1;
        if (cod_type(f) == ZV_COD_ORDER_TOTAL)
            return n;
    }
}

std::string repaint(const Screen &s)
{
    std::string paint;
    for (int i = 1; i <= kLines; i++)
        paint += write_row(i, s.line(i));
    return paint + write_row(24, s.total);
}

// The kind's own time per repaint, in process.
void in_process(const Screen &s)
{
    int fds[2];
    if (!ITC_initialize() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    ZVCLIENT link;
    ZVCLIENT_CONF conf = {};
    conf.tx_max = 1 << 24;
    if (!ZVCLIENT_attach(&link, fds[0], &conf))
        return;
    const PosSystemRow *row = POS_SYSTEM_find(s.kind);
    XLATOR *xl = row->create(IDENTIFIER_find(row->default_identifier)->object);
    CFG_DICT cfg;
    CFG_DICT_constructor_nofile(&cfg);
    CFG_DICT_add(&cfg, "ocs_dpy_rows", 12, "24");
    XLATOR_initialize(xl, &cfg);
    CFG_DICT_destructor(&cfg);
    std::string paint = repaint(s);
    char sink[65536];
    XLATOR_processMsg(xl, (const uint8_t *)s.start.data(), (int)s.start.size(), &link);
    std::vector<int64_t> t;
    for (int i = 0; i < kRepaints; i++) {
        timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        XLATOR_processMsg(xl, (const uint8_t *)paint.data(), (int)paint.size(), &link);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        t.push_back((t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec));
        while (read(fds[1], sink, sizeof sink) > 0) {
        }
    }
    std::sort(t.begin(), t.end());
    printf("  in process, the whole repaint through the kind: p50 %.1f us, p99 %.1f us\n",
           double(t[t.size() / 2]) / 1e3, double(t[t.size() * 99 / 100]) / 1e3);
    free(XLATOR_destroy(xl));
    ZVCLIENT_destructor(&link);
    close(fds[1]);
}

int run(const Screen &s)
{
    HUBTEST_HUB hub;
    if (HUBTEST_hub_start(&hub, s.conf + "start = " + std::string(ZV_BINARY_DIR) + "/bin/zvxlator -p " + s.kind +
                                    "\n") != 0 ||
        !HUBTEST_hub_ready(&hub) || !HUBTEST_hub_registered(&hub, s.kind, 10000)) {
        fprintf(stderr, "%s did not start\n", s.kind);
        return 1;
    }
    HUBTEST_PEER sub, pos;
    if (HUBTEST_peer_tcp(&sub, 10162) != 0 || HUBTEST_peer_tcp(&pos, 9162) != 0 ||
        HUBTEST_register(&sub, "bench", 0, ZV_ID_RPORT) != 0 || !HUBTEST_hub_registered(&hub, "bench")) {
        fprintf(stderr, "no subscriber or POS link\n");
        return 1;
    }
    std::string paint = repaint(s);
    std::string head = paint.substr(0, paint.size() - 1), last = paint.substr(paint.size() - 1);
    HUBTEST_send(&pos, s.start);
    HUBTEST_send(&pos, paint);
    long per_repaint = until_total(&sub);
    if (per_repaint < 0) {
        fprintf(stderr, "no list from %s\n", s.kind);
        return 1;
    }
    std::vector<int64_t> lat;
    for (int i = 0; i < kRepaints; i++) {
        HUBTEST_send(&pos, head);
        usleep(200);
        timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        HUBTEST_send(&pos, last);
        if (until_total(&sub) < 0)
            break;
        clock_gettime(CLOCK_MONOTONIC, &t1);
        lat.push_back((t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec));
    }
    std::sort(lat.begin(), lat.end());
    printf("zvxlator -p %s: repaint of a 24-row screen through zvserver (%zu repaints)\n", s.kind, lat.size());
    printf("  COD frames per repaint (start of order and list): %ld\n", per_repaint);
    if (!lat.empty())
        printf("  last POS byte -> last COD frame: p50 %.3f ms, p99 %.3f ms, max %.3f ms (target p99 < 5 ms)\n",
               double(lat[lat.size() / 2]) / 1e6, double(lat[lat.size() * 99 / 100]) / 1e6, double(lat.back()) / 1e6);
    in_process(s);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    const Screen screens[] = {
        {"xpient", "", "\x02~OS\x03", xpient_line, "Tax 1.20 Total 300.70"},
        {"aloha530", "ocs_dpy_rows = 24\n",
         "\x02"
         "C\x03",
         aloha_line, " 299.50 + 1.20 = 300.70"},
    };
    int status = 0;
    for (const Screen &s : screens)
        status |= run(s);
    return status;
}

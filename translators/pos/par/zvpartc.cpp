// zvpartc: rebuilds the orders of a PAR POS from the frames its registers
// exchange on eth0, prices them from the tables the registers download and
// sends them to the hub through the order-list engine. zv.conf:
// cod_com_port (required; "sniff" or "socket" for none: the POS is read on
// the network), till_number (up to five stations, "3,4"), pos_mode
// ("registers": follow the orders the tills send; else, "video", those
// addressed to the first till).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/zvprog.h"
#include "translators/framework/old/oldinit.h"
#include "translators/pos/par/partc.h"
#include "translators/pos/par/partc_socket.h"
#include "translators/pos/par/partc_tables.h"

namespace {

const char IFACE[] = "eth0";
// Frames taken per wake-up, so a flood cannot hold the loop.
constexpr int BURST = 256;

int sock = -1;

void read_config(PARTC_CONFIG *c)
{
    *c = {};
    std::string mode = "video";
    CONFIG_TABLE *t = config_path ? CONFIG_TABLE_new(config_path) : nullptr;
    if (t && CONFIG_TABLE_read(t) == 0) {
        if (const char *tills = CONFIG_TABLE_lookup(t, "till_number", 0, 0)) {
            const char *p = tills;
            for (int i = 0; i < PARTC_TILLS && *p; i++) {
                c->tills[i] = atoi(p);
                p += strcspn(p, ",");
                if (*p == ',')
                    p++;
            }
        }
        if (const char *m = CONFIG_TABLE_lookup(t, "pos_mode", 0, 0))
            mode = m;
    }
    CONFIG_TABLE_free(t);
    for (int i = 0; i < PARTC_TILLS && c->tills[i] != 0; i++)
        ERRLOG_report("Listening to Register # %d", c->tills[i]);
    c->registers = mode == "registers";
    ERRLOG_report("pos mode = %s", mode.c_str());
}

int on_frames(void *)
{
    static uint8_t frame[PARTC_FRAME_MAX];
    for (int i = 0; i < BURST; i++) {
        memset(frame, 0, sizeof frame); // nothing of the previous frame is read
        ssize_t n = recv(sock, frame, sizeof frame, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                ERRLOG_report_errno("error reading the register network");
            return 0;
        }
        Analyse(frame, int(n));
    }
    return 0;
}

int start(void)
{
    PARTC_CONFIG config;
    read_config(&config);
    partc_configure(&config);
    ERRLOG_report("Load Files.");
    partc_load_files();
    ERRLOG_report("Open Socket.");
    sock = partc_open_socket(IFACE, &config);
    if (sock < 0) {
        ERRLOG_report_errno("could not open socket");
        exit(ZVPROG_exit(255));
    }
    if (partc_drop_rights() != 0)
        ERRLOG_report_errno("could not give up the network rights");
    ZVPROG_at_exit([](void *) { close(sock); }, nullptr);
    return EVENTSRV_register_fd_handler(ZVPROG_server(), 10, sock, EVENTSRV_IO_READ, on_frames, nullptr) ? 0 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    static const OLD_PROGRAM program = {.name = "zvpartc",
                                        .version = "1.7-PXB-PROD-QK.100520",
                                        .exit_name = "zvpartc",
                                        .usage = nullptr,
                                        .read_size = 1,
                                        .read_error = "error reading xlator port",
                                        .serial = {9600, 8, 'N', 1},
                                        .flags = OLD_INPUT_UNREAD,
                                        .start = start,
                                        .input = nullptr};
    return old_translator_main(&program, argc, argv);
}

// zvxlator: the multi-POS translator. Reads the POS's raw data stream from the
// hub, hands it to the parser of the selected POS kind and sends the order
// records that kind's order model produces back to the hub.
#include <getopt.h>
#include <libxml/xmlversion.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/buildstamp.h"
#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "runtime/eventsrv.h"
#include "runtime/init.h"
#include "runtime/itc.h"
#include "runtime/hubstrip.h"
#include "runtime/zvmsg.h"
#include "xlator/postables.h"
#include "xlator/progname.h"
#include "xlator/xlator.h"

namespace {

enum : unsigned { OPT_LIST = 0x1, OPT_TEST = 0x2, OPT_POS = 0x4, OPT_STOP = 0x8 };

unsigned option_bits;

struct HubLink {
    int fd;
    XLATOR *kind;
    HUBSTRIP strip; // takes the hub's broadcast frames out of the POS bytes
};

const char usage_text[] = " Usage:\n %s [-dvl] [-c conffile] [-p pos_system] [-i identifier] [-t[testfile]] [-T tty]\n"
                          " \t-c conffile\tuse alternate 'zv.Conf' file\n"
                          " \t-d\t\tturn debug on\n"
                          " \t-i identifier\tuse 'Identifer' to interpret menu data\n"
                          " \t-l\t\tList available pos systems and identifiers\n"
                          " \t-p pos_system\tuse translator for 'Pos_system'\n"
                          " \t-t[testfile]\tconvert testfile to unit test data. If unspecified, perform unit test\n"
                          " \t-T tty\t\tspecify a tty to use for virTual display output\n"
                          " \t-v\t\tdisplay verson\n";

int on_stop_signal(void *)
{
    option_bits |= OPT_STOP;
    return 1;
}

int on_hub_readable(void *arg)
{
    HubLink *link = (HubLink *)arg;
    uint8_t buf[1024], pos[sizeof buf + HUBSTRIP_HOLD_MAX];
    ssize_t n = read(link->fd, buf, sizeof buf);
    if (n == 0) {
        ERRLOG_report("lost connection to zvserver.");
        return 1;
    }
    if (n < 0)
        return 0;
    int kept = HUBSTRIP_feed(&link->strip, buf, (int)n, pos);
    if (kept > 0 && XLATOR_processMsg(link->kind, pos, kept, link->fd) != 0)
        ERRLOG_report("XLATOR_processMsg() failed.");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    LIBXML_TEST_VERSION;

    const char *config_arg = nullptr, *ident_arg = nullptr, *pos_arg = nullptr, *test_file = nullptr;
    bool bad_option = false;
    int c;
    while ((c = getopt(argc, argv, "c:dui:vlp:T:t::")) != -1) {
        switch (c) {
        case 'c':
            config_arg = optarg;
            break;
        case 'd':
            debug_mode = 1;
            break;
        case 'u':
            break;
        case 'i':
            ident_arg = optarg;
            break;
        case 'v':
            printf("zvxlator version %s\n", ZV_build_stamp());
            return 0;
        case 'l':
            option_bits |= OPT_LIST;
            break;
        case 'p':
            pos_arg = optarg;
            option_bits |= OPT_POS;
            break;
        case 'T':
            XLATOR_tty_path = optarg;
            break;
        case 't':
            option_bits |= OPT_TEST;
            test_file = optarg;
            break;
        default:
            fprintf(stderr, "Unrecognized option: -%c\n", optopt);
            bad_option = true;
            break;
        }
    }
    if (bad_option) {
        fprintf(stderr, usage_text, argv[0]);
        return 2;
    }
    if (option_bits & OPT_LIST) {
        POS_TABLES_print(stdout);
        return 0;
    }

    EVENTSRV *srv = ITC_initialize();
    if (!srv) {
        ERRLOG_report("ITC_initialize() failed.");
        return 1;
    }
    if (!debug_mode)
        ERRLOG_open(argv[0], LOG_PID, LOG_LOCAL1);
    INIT_root_dir();

    IdentifierObject *ident = nullptr;
    if (ident_arg) {
        const IdentifierRow *row = IDENTIFIER_find(ident_arg);
        if (!row || !row->object) {
            ERRLOG_report("No identifer found for \"%s\".\nTry 'zvxlator -l' to list available identifiers.",
                          ident_arg);
            return 1;
        }
        ident = row->object;
        if (option_bits & OPT_TEST)
            return ident->selfTest ? ident->selfTest(ident, test_file) : 0;
    }

    char name[4096];
    if (pos_arg)
        snprintf(name, sizeof name, "%s", pos_arg);
    else if (PROGNAME_resolve(argv[0], name, sizeof name) != 0)
        return 1;

    const PosSystemRow *pos = POS_SYSTEM_find(name);
    if (pos) {
        if (!ident && pos->default_identifier) {
            const IdentifierRow *row = IDENTIFIER_find(pos->default_identifier);
            ident = row ? row->object : nullptr;
        }
        if (!ident) {
            ERRLOG_report("pos_system \"%s\" must have an identifier specified.\n"
                          "Try 'zvxlator -l' to list available identifiers.",
                          name);
            return 1;
        }
        if (!pos->create) {
            ERRLOG_report("POS system \"%s\" is not available in this build.", name);
            return 1;
        }
    }
    XLATOR *kind = pos ? pos->create(ident) : nullptr;
    if (!kind) {
        ERRLOG_report("No POS system found for \"%s\".\nTry 'zvxlator -l' to list POS systems.", name);
        return 1;
    }
    if (debug_mode)
        ERRLOG_report("Using POS system \"%s\"", name);

    char *config_path;
    const char *env = getenv("ZV_CONFIG_FILE");
    if (config_arg) {
        ERRLOG_report("using arg config file \"%s\"", config_arg);
        config_path = strdup(config_arg);
    } else if (env) {
        ERRLOG_report("using env %s = %s", "ZV_CONFIG_FILE", env);
        config_path = strdup(env);
    } else {
        config_path = INIT_path("zv.conf", "");
        ERRLOG_report("using default config file %s", config_path ? config_path : "zv.conf");
    }
    CFG_DICT cfg;
    if (!config_path || !CFG_DICT_constructor(&cfg, config_path)) {
        ERRLOG_report_errno("CFG_DICT_create(\"%s\") failed.", config_path ? config_path : "zv.conf");
        return 1;
    }
    free(config_path);
    if (XLATOR_initialize(kind, &cfg) != 0) {
        ERRLOG_report_errno("XLATOR_initialize() failed.");
        return 1;
    }
    CFG_DICT_destructor(&cfg);

    EVENTSRV_register_sig_handler(srv, 0, SIGINT, on_stop_signal, nullptr);
    EVENTSRV_register_sig_handler(srv, 0, SIGTERM, on_stop_signal, nullptr);
    EVENTSRV_register_sig_handler(srv, 0, SIGPIPE, on_stop_signal, nullptr);

    HubLink link;
    link.fd = INIT_tcp_connect("127.0.0.1", 10162);
    link.kind = kind;
    HUBSTRIP_init(&link.strip);
    send_zvreg(link.fd, name, ZV_ID_RPORT, ZV_POS_DATA);
    EVENTSRV_register_fd_handler(srv, 100, link.fd, 0, on_hub_readable, &link);

    EVENTSRV_run(srv);

    close(link.fd);
    free(XLATOR_destroy(kind));
    return 0;
}

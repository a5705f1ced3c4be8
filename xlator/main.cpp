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

#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "runtime/init.h"
#include "runtime/zvclient.h"
#include "runtime/zvmsg.h"
#include "runtime/zvprog.h"
#include "xlator/postables.h"
#include "xlator/progname.h"
#include "xlator/xlator.h"

namespace {

enum : unsigned { OPT_LIST = 0x1, OPT_TEST = 0x2 };

// What the command line selected; a pointer stays null when its option was not given.
struct Options {
    unsigned bits;
    const char *ident, *pos, *test_file;
};

int xlator_option(int c, const char *arg, void *user)
{
    Options *o = static_cast<Options *>(user);
    switch (c) {
    case 'u':
        break;
    case 'i':
        o->ident = arg;
        break;
    case 'l':
        o->bits |= OPT_LIST;
        break;
    case 'p':
        o->pos = arg;
        break;
    case 'T':
        XLATOR_tty_path = arg;
        break;
    case 't':
        o->bits |= OPT_TEST;
        // The argument of -t is optional, so getopt takes it only when attached: "-tfile" sets
        // test_file, while "-t file" leaves it null.
        o->test_file = arg;
        break;
    default:
        fprintf(stderr, "Unrecognized option: -%c\n", optopt);
        return -1;
    }
    return 0;
}

const ZVPROG_SPEC SPEC = {
    .name = "zvxlator",
    .version = "2012-10-01_17:51:44",
    .version_line = "%s version %s\n",
    .optstring = "c:dui:vlp:T:t::",
    .std = ZVPROG_STD_DVC,
    .flags = ZVPROG_GETOPT_MESSAGES,
    .usage = " Usage:\n %s [-dvl] [-c conffile] [-p pos_system] [-i identifier] [-t[testfile]] [-T tty]\n"
             " \t-c conffile\tuse alternate 'zv.Conf' file\n"
             " \t-d\t\tturn debug on\n"
             " \t-i identifier\tuse 'Identifer' to interpret menu data\n"
             " \t-l\t\tList available pos systems and identifiers\n"
             " \t-p pos_system\tuse translator for 'Pos_system'\n"
             " \t-t[testfile]\tconvert testfile to unit test data. If unspecified, perform unit test\n"
             " \t-T tty\t\tspecify a tty to use for virTual display output\n"
             " \t-v\t\tdisplay verson\n",
    .option = xlator_option,
};

// Both are globals because the byte callback and the exit handlers reach them without an argument.
XLATOR *kind;
ZVCLIENT hub;

void on_pos_bytes(const unsigned char *bytes, int n, void *)
{
    // A failure is only logged; the next bytes from the hub still go to the same parser.
    if (XLATOR_processMsg(kind, bytes, n, &hub) != 0)
        ERRLOG_report("XLATOR_processMsg() failed.");
}

// XLATOR_destroy tears the object down and returns its storage, which is freed here.
void destroy_kind(void *) { free(XLATOR_destroy(kind)); }

void close_hub(void *) { ZVCLIENT_destructor(&hub); }

// The kind chosen by -p or by the name the program was started under, with
// its identifier; null after logging why.
XLATOR *choose_kind(const Options *o, IdentifierObject *ident, char *name, size_t n)
{
    // An explicit -p wins over the program's name. Either way the result lands in name, which the
    // caller uses for its log line and for the hub connection.
    if (o->pos)
        snprintf(name, n, "%s", o->pos);
    else if (PROGNAME_resolve(ZVPROG_command(), name, n) != 0)
        return nullptr;
    const PosSystemRow *pos = POS_SYSTEM_find(name);
    if (pos) {
        // The table's default identifier fills in only when -i gave none. A default that is not
        // found, or whose row has no object, leaves ident null and ends in the error below.
        if (!ident && pos->default_identifier) {
            const IdentifierRow *row = IDENTIFIER_find(pos->default_identifier);
            ident = row ? row->object : nullptr;
        }
        if (!ident) {
            ERRLOG_report("pos_system \"%s\" must have an identifier specified.\n"
                          "Try 'zvxlator -l' to list available identifiers.",
                          name);
            return nullptr;
        }
        if (!pos->create) {
            ERRLOG_report("POS system \"%s\" is not available in this build.", name);
            return nullptr;
        }
    }
    // An unknown name skips the checks above and gets the same message as a create that returned
    // null, for instance when memory ran out.
    XLATOR *k = pos ? pos->create(ident) : nullptr;
    if (!k)
        ERRLOG_report("No POS system found for \"%s\".\nTry 'zvxlator -l' to list POS systems.", name);
    return k;
}

} // namespace

int main(int argc, char **argv)
{
    // Checks that the libxml2 library loaded at run time is compatible with the headers used to
    // build.
    LIBXML_TEST_VERSION;

    static ZVPROG_SPEC spec = SPEC;
    Options o = {};
    int rc = ZVPROG_options(&spec, argc, argv, &o);
    // Any result other than ZVPROG_RUN is already the exit status.
    if (rc != ZVPROG_RUN)
        return rc;
    // Listing needs no hub or configuration, so it is answered before the program starts up.
    if (o.bits & OPT_LIST) {
        POS_TABLES_print(stdout);
        return 0;
    }
    // The zero ends the list.
    static const int stops[] = {SIGINT, SIGTERM, SIGPIPE, 0};
    if (ZVPROG_start(stops) != 0)
        return 1;

    IdentifierObject *ident = nullptr;
    if (o.ident) {
        const IdentifierRow *row = IDENTIFIER_find(o.ident);
        if (!row || !row->object) {
            ERRLOG_report("No identifer found for \"%s\".\nTry 'zvxlator -l' to list available identifiers.", o.ident);
            return ZVPROG_exit(1);
        }
        ident = row->object;
        // The self-test runs only together with -i, because it belongs to the identifier. One
        // without a self-test exits with 0.
        if (o.bits & OPT_TEST)
            return ZVPROG_exit(ident->selfTest ? ident->selfTest(ident, o.test_file) : 0);
    }

    // This buffer is also the hub connection's name, so it has to live as long as ZVPROG_run;
    // main's own frame ensures that.
    char name[4096];
    if (!(kind = choose_kind(&o, ident, name, sizeof name)))
        return ZVPROG_exit(1);
    // Registered only once kind is set, so the handler never sees a null kind.
    ZVPROG_at_exit(destroy_kind, nullptr);
    if (debug_mode)
        ERRLOG_report("Using POS system \"%s\"", name);

    char *config_path = ZVPROG_config_path("ZV_CONFIG_FILE", "zv.conf", nullptr);
    CFG_DICT cfg;
    // config_path can be null here, hence the fallback name in the message; free accepts null as
    // well.
    if (!config_path || !CFG_DICT_constructor(&cfg, config_path)) {
        ERRLOG_report_errno("CFG_DICT_create(\"%s\") failed.", config_path ? config_path : "zv.conf");
        free(config_path);
        return ZVPROG_exit(1);
    }
    free(config_path);
    rc = XLATOR_initialize(kind, &cfg);
    // The dictionary lives only for the initialize call, so a POS kind must not keep pointers into
    // it. It is released before rc is tested so that both outcomes free it.
    CFG_DICT_destructor(&cfg);
    if (rc != 0) {
        ERRLOG_report_errno("XLATOR_initialize() failed.");
        return ZVPROG_exit(1);
    }

    // The raw POS stream from the hub (broadcast frames taken out). No hub at
    // start ends the program with status 2; a lost hub ends it with status 0,
    // and the hub starts it again.
    ZVCLIENT_CONF conf = {};
    conf.name = name;
    conf.reg_id = ZV_ID_RPORT;
    conf.reg_mask = ZV_POS_DATA;
    conf.raw = on_pos_bytes;
    conf.on_start_fail = 2;
    conf.on_lost = 0;
    conf.lost_message = "lost connection to zvserver.";
    conf.connect_failed_line = "connect() failed for \"%s:%d\"";
    if (!ZVCLIENT_open(&hub, &conf))
        return ZVPROG_exit(2);
    // Registered after the open has succeeded, so a failed open exits without running this
    // handler.
    ZVPROG_at_exit(close_hub, nullptr);
    return ZVPROG_run();
}

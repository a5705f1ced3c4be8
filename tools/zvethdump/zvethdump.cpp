// zvethdump: the field engineer's recorder and player of a lane's hub
// traffic. Without file arguments it captures the POS data and detector
// events from the hub, prints them as a text dump and, with -o, saves them
// in a capture file; with file arguments it plays capture files back into a
// hub with their recorded timing, or only prints them (-R).
#include <cstdio>
#include <syslog.h>

#include "ethdump.h"
#include "runtime/errlog.h"
#include "runtime/zvprog.h"

namespace {

const char BUILD_STAMP[] = "2012-09-26_14:03:51";
constexpr uint64_t DEFAULT_CAP_MS = 500;

ETHDUMP_OPTIONS O;

int ethdump_option(int opt, const char *arg, void *);

// The options that only set a flag or keep their text; -T, -f and -a are read
// by ethdump_option.
const ZVPROG_OPTION OPTIONS[] = {{'p', nullptr, &O.pos_address}, {'e', nullptr, &O.event_address},
                                 {'o', nullptr, &O.output},       {'t', &O.texas, nullptr},
                                 {'q', &O.quiet, nullptr},        {'l', &O.loop, nullptr},
                                 {'r', &O.raw, nullptr},          {'R', &O.report_only, nullptr},
                                 {0, nullptr, nullptr}};

const ZVPROG_SPEC SPEC = {
    .name = "zvethdump",
    .version = BUILD_STAMP,
    .version_line = "%s version %s\n",
    .optstring = ":vho:f::e:p:ltrqRT:a:",
    .std = ZVPROG_STD_V,
    .flags = ZVPROG_IGNORE_NO_OPERAND | ZVPROG_NO_LOG_IDENT,
    .usage = "Usage:\n%s [-lqrRt] [-T begin_time[,end_time] ...] [-f [secs]] [-e ip_addr] [-p ip_addr] [-o fname] "
             "[playback_fname ...]\n"
             "\t-a enq,ack\tSupply ack when enq is received\n"
             "\t-e ip_addr\taddress to connect to for Event messages\n"
             "\t-p ip_addr\taddress to connect to for POS messages\n"
             "\t-t\t\tprint pos data assuming Texas digital format\n"
             "\t-o fname\tspecify filename in which to save binary Output\n"
             "\t-l\t\tLoop the playback\n"
             "\t-T begin[,end]\tplayback from 'begin' time, optionally to 'end' time\n"
             "\t-f [secs]\tplayback Faster - no pauses greater than secs (default 0.5) seconds\n"
             "\t-r\t\tplayback files are Raw serial port capture data\n"
             "\t-R\t\tReport packets only, do not send on to zvserver\n"
             "\t-q\t\tbe Quiet and don't print to stdout\n"
             "\t-v\t\tdisplay Verson\n"
             "\tplayback_fname ... (files to playback)\n",
    .options = OPTIONS,
    .option = ethdump_option,
    .usage_status = 2,
};

int ethdump_option(int opt, const char *arg, void *)
{
    switch (opt) {
    case 'T': {
        ETHDUMP_WINDOW w;
        if (ETHDUMP_parse_window(arg, &w) != 0) {
            std::fprintf(stderr, "-T argument: \"%s\" is not a legitimate time specification\n", arg);
            return -1;
        }
        O.windows.push_back(w);
        return 0;
    }
    case 'f':
        O.capped = true;
        O.cap_ms = DEFAULT_CAP_MS;
        if (arg && ETHDUMP_parse_seconds(arg, &O.cap_ms) != 0) {
            std::fprintf(stderr, "-f argument: \"%s\" is not a floating point number.\n", arg);
            return -1;
        }
        return 0;
    case 'a':
        if (ETHDUMP_parse_answer(arg, &O) != 0) {
            std::fprintf(stderr, "-a argument: \"%s\" is not in the correct, comma separated form\n", arg);
            return -1;
        }
        return 0;
    default: // -h
        return -1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    int rc = ZVPROG_options(&SPEC, argc, argv, nullptr);
    if (rc != ZVPROG_RUN)
        return rc;
    for (int i = ZVPROG_operands(); i < argc; i++)
        O.files.push_back(argv[i]);
    if (ZVPROG_start(ZVPROG_STOP_INT_TERM) != 0)
        return 1;
    // What the hub link reports (a lost hub, a failed connect) goes to
    // standard error like the program's own messages.
    ERRLOG_open("zvethdump", LOG_PERROR, LOG_USER);
    rc = O.files.empty() ? LIVE_start(&O) : PLAYBACK_start(&O);
    if (rc != 0)
        return ZVPROG_exit(rc);
    rc = ZVPROG_run();
    if (PLAYBACK_unfinished() && ZVPROG_stop_signal()) {
        std::fprintf(stderr, "Caught signal, exiting early.\n");
        rc = 1;
    }
    return rc;
}

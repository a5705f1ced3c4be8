// zvpar2_gen and zvpar2_hwks over the older framework: their options,
// zv.conf keys and defaults, the tables at start, the serial line's
// counters and time-outs, and the input dump.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/fdwrite.h"
#include "runtime/zvprog.h"
#include "translators/framework/old/oldinit.h"
#include "translators/pos/par2/par2.h"
#include "translators/pos/par2/partable.h"

namespace {

// Runs the PAR card decoder as a program: par2_main sets the build's globals and gives
// old_translator_main a set of callbacks. Settings are filled in order of precedence, which works
// because each step leaves a value already set alone: option takes the command line, conf the
// configuration lines, configured the defaults. start then loads the tables from the chosen paths,
// and input passes what is read to the dump and on to state_machine. On a serial line a
// half-second timer also watches for silence and for new line errors.
struct Settings {
    std::string names, prices, options, taxes;
    std::string options_default;
    std::string input; // the POS input as configured
    int till = -1;
    bool debug_asked = false; // -d on the command line
};

// File-wide because the framework's callbacks have no argument to carry it.
Settings S;

// Serial line state.
struct Line {
    bool counters = true; // the line has error counters
    // False until the first reading of the counters, which is only a mark to compare with.
    bool have_base = false;
    serial_icounter_struct last = {};
    bool data = false; // bytes came since the last tick
    bool timeout_said = false;
    // -1 while nothing is dumped, which makes dump() return at once.
    int dump_fd = -1;
    // Size of the current par_dump, kept here so the limit needs no fstat for each read.
    long dumped = 0;
};

Line line_state;

const char usage_text[] = "Par Translator reads network data from the com port and produces \n"
                          "standard COD messages for the rest of the system\n"
                          "Usage: zvpar [OPTION] \n"
                          "\n"
                          "Options:\n"
                          "\n"
                          "   -d             debug mode (no daemon)\n"
                          "   -h             help (this message)\n"
                          "   -s socket      open socket instead of default\n"
                          "   -t zvserver    open server instead of default\n"
                          "   -c config      use config file instead of default\n"
                          "   -n names       use this file for the item names\n"
                          "   -a taxes       use this file for the tax table\n"
                          "   -p prices      use this file for the item prices\n"
                          "   -i comport \t use this file as input from the par card\n";

// Returns 1 for an option settled here and 0 for one left to the framework. -d is both: noted for
// the dump, then passed on.
int option(int opt, const char *arg)
{
    switch (opt) {
    case 'd':
        S.debug_asked = true;
        return 0; // the framework's debug mode
    case 'b':
    case 'l':
        return 1; // no effect
    case 'n':
        S.names = arg;
        OLD_option_line("using arg names file %s", arg);
        return 1;
    case 'p':
        S.prices = arg;
        OLD_option_line("using arg prices file %s", arg);
        return 1;
    case 'a':
        S.taxes = arg;
        OLD_option_line("using arg taxes file %s", arg);
        return 1;
    case 'o':
        S.options = arg;
        OLD_option_line("using arg tax_options file %s", arg);
        return 1;
    case 't':
        OLD_option_line("using arg server %s", arg);
        return 1;
    default:
        return 0;
    }
}

// Whoever comes first wins: a command-line value beats the file, and the first of two lines with
// the same key beats the second. An empty value leaves the setting open for its default.
void take(std::string *setting, const char *key, const char *value)
{
    if (!setting->empty())
        return;
    *setting = value;
    ERRLOG_report("using config %s = %s", key, value);
}

void conf(const char *key, const char *value)
{
    if (!strcmp(key, "par_names_file"))
        take(&S.names, key, value);
    else if (!strcmp(key, "par_prices_file"))
        take(&S.prices, key, value);
    else if (!strcmp(key, "par_taxes_file"))
        take(&S.taxes, key, value);
    else if (!strcmp(key, "tax_options_file"))
        take(&S.options, key, value);
    else if (!strcmp(key, "till_number") && S.till < 0) {
        // Text that is not a number gives 0, which counts as set; a negative number leaves the
        // till open for the default.
        S.till = atoi(value);
        ERRLOG_report("using config till_number = %d", S.till);
    }
}

void fill(std::string *setting, const char *def, const char *what)
{
    if (!setting->empty())
        return;
    // The returned path is freed here after being copied; when there is none, the relative default
    // is used as it stands.
    char *path = INIT_path(def, "");
    *setting = path ? path : def;
    free(path);
    ERRLOG_report("using default %s file %s", what, setting->c_str());
}

void configured(void)
{
    if (!com_port) {
        com_port = strdup("src/parkvs/Orders.dmp");
        if (!com_port)
            ERRLOG_fatal("malloc failed for com_port");
        ERRLOG_report("using default com_port %s", com_port);
    }
    // A copy of the name, used later in the message about missing error counters.
    S.input = com_port;
    fill(&S.names, "db/par_names", "names");
    fill(&S.prices, "db/par_prices", "prices");
    fill(&S.options, S.options_default.c_str(), "tax_options");
    fill(&S.taxes, "db/par_taxes", "taxes");
    ERRLOG_report("using default par backups %d", PAR_BACKUPS);
    if (S.till < 0) {
        S.till = 15;
        ERRLOG_report("using default till_number %d", S.till);
    }
}

void dump_open(void)
{
    // A debugging aid: what was read, bounded, readable by the group only.
    int fd = open("par_log", O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    // par_log is only made to exist; nothing is written to it here.
    if (fd >= 0)
        close(fd);
    line_state.dump_fd = open("par_dump", O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (line_state.dump_fd < 0) {
        ERRLOG_report_errno("could not open par_dump");
        return;
    }
    struct stat st;
    // Appending goes on where an earlier run stopped, so the size already there counts toward the
    // limit.
    line_state.dumped = fstat(line_state.dump_fd, &st) == 0 ? long(st.st_size) : 0;
}

void dump(const unsigned char *bytes, int n)
{
    if (line_state.dump_fd < 0)
        return;
    // Tested before writing, so the file does not pass the limit: at 4194000 bytes a read of 400
    // would reach 4194400, above 4194304, and moves the file first. The rename replaces the
    // previous par_dump.1, so at most two files are kept.
    if (line_state.dumped + n > PAR2_DUMP_MAX) {
        close(line_state.dump_fd);
        rename("par_dump", "par_dump.1");
        line_state.dump_fd = open("par_dump", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
        line_state.dumped = 0;
        // If the new file cannot be opened, dumping ends for the rest of the run while decoding
        // continues.
        if (line_state.dump_fd < 0)
            return;
    }
    if (FDWRITE_all(line_state.dump_fd, bytes, size_t(n)) == n)
        line_state.dumped += n;
}

// The bytes are dumped before they are decoded, so the dump also holds frames the decoder rejects.
void input(const unsigned char *bytes, int n)
{
    dump(bytes, n);
    line_state.data = true;
    line_state.timeout_said = false;
    state_machine(bytes, n);
    if (input_mode == OLD_INPUT_SERIAL)
        par_check_counters(input_fd);
}

// zvpar2_hwks's trace of every record sent; a text with a control byte
// leaves empty.
void cod_dump(ZV_COD *c)
{
    // Looks at the first six characters only. The cast matters where char is signed: a byte such
    // as 0x80 would otherwise be negative and pass for a control byte.
    for (int i = 0; i < 6 && c->mnemonic[i]; i++)
        if (static_cast<unsigned char>(c->mnemonic[i]) < 32) {
            c->mnemonic[0] = '\0';
            break;
        }
    OLD_trace("sending_cod\n");
    OLD_trace("type %d order_no %d item_id %d display_id %d qty %d family %d uprice %.2f price %d mnemonic %s\n",
              c->type, c->order_no, c->item_id, c->display_id, c->qty, c->family, double(c->uprice), c->price,
              c->mnemonic);
}

// data is cleared on each tick and set by input, so a timeout means that no byte came since the
// previous tick. One is also reported when the line is silent from the start.
int tick(void *)
{
    if (!line_state.data && !line_state.timeout_said) {
        // Said once for each quiet spell, not twice a second.
        ERRLOG_report("Par card data timeout");
        line_state.timeout_said = true;
    }
    line_state.data = false;
    par_check_counters(input_fd);
    return 0;
}

int start(void)
{
    if (par2_build->dump_input) {
        if (S.debug_asked)
            dump_open();
        // The record trace belongs to the build and is hooked in without -d; only the dump file
        // needs that option.
        pos_send_hook = cod_dump;
    }
    // Must come before the four loads below, and after configured has filled all the paths.
    par_files = {S.names.c_str(), S.prices.c_str(), S.options.c_str(), S.taxes.c_str()};
    par_read_names();
    par_read_prices();
    load_taxes();
    par_read_tax_options();
    // Other inputs get neither the timer nor the counters, so a file or socket that falls silent
    // is not reported.
    if (input_mode == OLD_INPUT_SERIAL) {
        struct timeval half = {0, 500000};
        if (!EVENTSRV_register_timer_handler(ZVPROG_server(), 10, &half, &half, tick, nullptr))
            return -1;
        // This first call only takes the mark, so errors counted before the start are not logged.
        par_check_counters(input_fd);
    }
    return 0;
}

// Logs the running count, not the increase: from 3 to 5 it says 5. A count that falls back keeps
// the old mark and stays quiet until it is passed again.
void report_count(const char *what, int now, int *last)
{
    if (now > *last) {
        ERRLOG_report("par %s error count = %d", what, now);
        *last = now;
    }
}

} // namespace

void par_check_counters(int fd)
{
    if (!line_state.counters || fd < 0)
        return;
    serial_icounter_struct now = {};
    if (ioctl(fd, TIOCGICOUNT, &now) != 0) {
        // Said once, because the flag cleared next stops all later calls.
        ERRLOG_report_errno("the par line %s keeps no error counters", S.input.c_str());
        line_state.counters = false;
        return;
    }
    if (!line_state.have_base) {
        line_state.last = now;
        line_state.have_base = true;
        return;
    }
    report_count("frame", now.frame, &line_state.last.frame);
    report_count("overrun", now.overrun, &line_state.last.overrun);
    report_count("parity", now.parity, &line_state.last.parity);
    report_count("buf_overrun", now.buf_overrun, &line_state.last.buf_overrun);
}

int par2_main(const PAR2_BUILD *build, const char *name, int argc, char **argv)
{
    par2_build = build;
    // The table store's globals are set before the framework runs, since start reads the files
    // with them.
    par_name_len = build->name_len;
    par_text_files = build->text_files;
    S.options_default = build->text_files ? "db/ParTaxOptions" : "db/par_toptions";
    if (build->debug_always)
        debug_level = 1;
    static OLD_PROGRAM program = {};
    program.name = name;
    program.version = "0.1.1-PXB-PROD-QK.100520";
    program.exit_name = name;
    program.usage = usage_text;
    program.read_size = PAR2_BUF;
    program.read_error = "error reading par port";
    program.serial = {230400, 8, 'N', 1};
    program.flags = OLD_CONF_LINES | OLD_USAGE_LOGGED;
    program.input = input;
    // The builds differ in -l alone, which has no effect where it is accepted.
    program.optstring = build->debug_always ? "bdvhi:s:c:n:p:t:a:o:" : "bdvhli:s:c:n:p:t:a:o:";
    program.option = option;
    program.conf = conf;
    program.configured = configured;
    program.start = start;
    return old_translator_main(&program, argc, argv);
}

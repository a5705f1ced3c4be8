// Options, zv.conf and traces of the single-POS translators.
#include "translators/framework/options.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <utility>
#include <vector>

#include "translators/framework/conffile.h"
#include "translators/framework/old/oldlib.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/skeleton.h" // STX
#include "translators/framework/textutil.h"

// Holds a translator's settings and writes its traces. read_options gathers the command-line
// switches, reads zv.conf through read_config and only then applies the switches. The flags they
// set decide what the trace functions and dump_packet write to stderr, while the hub address and
// g_consolidate come from the configuration file. The flags are plain globals, so a change takes
// effect at the next trace call.
int xlt_debug = 0, show_engine_msg = 0, show_oscreen = 0, show_packet = 0, xlt_test = 0;
char xlt_hub_address[128];

namespace {

void vtrace(int on, const char *format, va_list args)
{
    if (!on)
        return;
    // A longer message is cut to 4095 characters. Flushing stdout first keeps the two streams in
    // order when both go to the same place.
    char buf[4096];
    vsnprintf(buf, sizeof buf, format, args);
    fflush(stdout);
    fputs(buf, stderr);
    fflush(stderr);
}

} // namespace

// ---- Traces ----------------------------------------------------------------------

#define XLT_TRACE(flag)         \
    va_list args;               \
    va_start(args, format);     \
    vtrace(flag, format, args); \
    va_end(args)

// The macro refers to the parameter by name, so it must be called format in each of these
// functions.
void trace_debug(const char *format, ...) { XLT_TRACE(xlt_debug); }
void trace_engine(const char *format, ...) { XLT_TRACE(show_engine_msg); }
void trace_oscreen(const char *format, ...) { XLT_TRACE(show_oscreen); }

void dump_packet(const void *bytes, unsigned len)
{
    if (!xlt_debug || !show_packet || !bytes)
        return;
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    fflush(stdout);
    // A length of 0 means text that ends at a zero byte. With a length, zero bytes are printed
    // like the others, ten to a row.
    if (len) {
        for (unsigned i = 0; i < len; i++) {
            if (b[i] < 0x20 || b[i] > 0x7e)
                fprintf(stderr, "%02x ( )  ", b[i]);
            else
                fprintf(stderr, "%02x (%c)  ", b[i], b[i]);
            if (i % 10 == 9)
                fputc('\n', stderr);
        }
    } else {
        int column = 0;
        for (; *b; b++) {
            // Each STX starts a new row. The column is then 4, the width of the bracketed code
            // just printed.
            if (*b == STX) {
                fprintf(stderr, "\n(%02x)", *b);
                column = 4;
            } else if (*b < 0x20 || *b > 0x7e) {
                column += fprintf(stderr, "(%02x)", *b);
            } else {
                fputc(*b, stderr);
                column++;
            }
            // Tested after each byte, so a row ends once it has passed 81 columns.
            if (column > 81) {
                fputc('\n', stderr);
                column = 0;
            }
        }
    }
    fputc('\n', stderr);
    fflush(stderr);
}

// ---- Options and configuration -------------------------------------------------------

void toggle_flag(int *flag) { *flag = *flag == 0 ? 1 : 0; }

// Letters flip flags and do not set them, so order and repeats count. With all flags off, "ea"
// ends with show_engine_msg off and the other two on.
void set_debug_flags(const char *letters)
{
    for (const char *c = letters; c && *c; c++) {
        switch (*c) {
        case 'a':
            toggle_flag(&show_engine_msg);
            toggle_flag(&show_oscreen);
            toggle_flag(&show_packet);
            break;
        case 'e':
            toggle_flag(&show_engine_msg);
            break;
        case 'o':
            toggle_flag(&show_oscreen);
            break;
        case 'p':
            toggle_flag(&show_packet);
            break;
        // Accepted without effect, so that -d, which needs an argument, can turn on xlt_debug
        // alone.
        case 'x':
            break;
        default:
            printf("Unknown option: %c\n", *c);
        }
    }
}

void print_debug_flags(void)
{
    printf("show_engine_msg: %s\n", show_engine_msg ? "ON" : "OFF");
    printf("show_oscreen:    %s\n", show_oscreen ? "ON" : "OFF");
    printf("show_packet:     %s\n", show_packet ? "ON" : "OFF");
    fflush(stdout);
}

void read_config_file(const char *path)
{
    ERRLOG_report("using default config file %s ", path);
    auto entry = [](char *key, char *value, void *) {
        if (strcmp(key, "hub_address") == 0) {
            clear_strcpy(xlt_hub_address, sizeof xlt_hub_address, value);
            ERRLOG_report("hub_address = %s ", xlt_hub_address);
            return;
        }
        if (strcmp(key, "consolidate") != 0)
            return;
        // A value starting with y, Y or 1 stores 0, and others store 1. The test of value[0] is
        // needed because strchr also finds the terminating zero, so an empty value would otherwise
        // count as yes.
        g_consolidate = strchr("yY1", value[0]) && value[0] ? 0 : 1;
        ERRLOG_report("consolidate = %d ", g_consolidate);
    };
    if (XLT_conf_read(path, entry, nullptr) != 0)
        ERRLOG_report("could not open config file %s ", path);
}

void read_config(void) { read_config_file("zv.conf"); }

void read_options(const char *, int argc, char **argv)
{
    // Switches wait here until the file has been read and are then applied in the order given: -D
    // -d o turns all flags on and then show_oscreen off.
    std::vector<std::pair<int, std::string>> given;
    int c;
    while ((c = getopt(argc, argv, "Dd:hvt")) != -1)
        given.emplace_back(c, optarg ? optarg : "");
    read_config();
    for (auto &[opt, arg] : given) {
        switch (opt) {
        case 'D':
            xlt_debug = show_engine_msg = show_oscreen = show_packet = 1;
            break;
        case 'd':
            xlt_debug = 1;
            set_debug_flags(arg.c_str());
            print_debug_flags();
            break;
        case 'h':
            fflush(stdout);
            exit(0);
        case 'v':
            OLD_print_version();
        case 't':
            xlt_test = 1;
            break;
        default:
            break;
        }
        debug_mode = xlt_debug;
    }
}

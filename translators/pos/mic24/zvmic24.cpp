// zvmic24: the screen feed of a Micros 2400-style POS (a serial line, the
// hub's POS port or a replayed file) to COD records. Runs at the debug level
// it is given (-d, -b); supervised it logs to syslog.
#include "translators/framework/old/oldinit.h"
#include "translators/pos/mic24/mic24.h"

int main(int argc, char **argv)
{
    static const OLD_PROGRAM program = {
        .name = "zvmic24",
        .version = "0.1.1-PXB-PROD-QK.100520",
        .exit_name = "zvmic24",
        .usage = "\nTranslator reads data from the com port or network and produces standard COD messages for the "
                 "rest of the system\n",
        .read_size = 4096,
        .read_error = "error reading xlator port",
        .serial = {9600, 8, 'N', 1},
        .flags = 0,
        .start = nullptr,
        .input = assemble_packets};
    return old_translator_main(&program, argc, argv);
}

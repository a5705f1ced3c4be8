// zvncc: text calls from a POS (a serial line, the hub's POS port or a
// replayed file) to COD records.
#include "translators/framework/old/oldinit.h"
#include "translators/pos/ncc/ncc.h"

// Describes this translator in one table and hands it to the shared old_translator_main, whose
// result becomes the exit code. The table ties the serial settings, the read size and the usage
// text to ncc_start, which makes the framer, and ncc_input, which takes the bytes.
int main(int argc, char **argv)
{
    // Designated initializers must follow the order in which OLD_PROGRAM declares its fields;
    // fields left out get their defaults.
    static const OLD_PROGRAM program = {
        .name = "zvncc",
        .version = "1.2-PXB-PROD-QK.100520",
        .exit_name = "zvncc",
        .usage = "\nPar Translator reads network data from the com port and produces \nstandard COD messages for the "
                 "rest of the system\nUsage: zvcom [OPTION] \n\nOptions:\n\n   -d             debug mode (no daemon)\n "
                 "  -h             help (this message)\n   -b             trace binary data to stdout\n   -s socket  "
                 "    open socket instead of default\n   -t zvserver    open server instead of default\n   -c config "
                 "     use config file instead of default\n   -i comport \t use this file as input from ncc system\n",
        .read_size = 128,
        .read_error = "error reading ncc port",
        .serial = {9600, 8, 'N', 1},
        .flags = OLD_CONF_LINES | OLD_COM_LOG,
        .start = ncc_start,
        .input = ncc_input};
    return old_translator_main(&program, argc, argv);
}

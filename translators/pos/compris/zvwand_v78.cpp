// zvwand_v78: the Compris parser for the Wand POS (names matched exactly,
// no OrderTender); it needs a POS input.
#include "translators/framework/old/oldinit.h"
#include "translators/pos/compris/compris.h"

// Runs the shared Compris parser in its Wand variant: a static table gives the old framework the
// port settings, the usage text and the callbacks, and old_translator_main then runs the program
// and supplies the exit status. The callbacks are the same two that zvcom uses, so what sets the
// parsing apart is the variant chosen through compris_build.
int main(int argc, char **argv)
{
    static const char usage[] = "\n"
                                "Par Translator reads network data from the com port and produces \n"
                                "standard COD messages for the rest of the system\n"
                                "Usage: zvcom [OPTION] \n"
                                "\n"
                                "Options:\n"
                                "\n"
                                "   -d             debug mode (no daemon)\n"
                                "   -h             help (this message)\n"
                                "   -b             trace binary data to stdout\n"
                                "   -s socket      open socket instead of default\n"
                                "   -t zvserver    open server instead of default\n"
                                "   -c config      use config file instead of default\n"
                                "   -i comport \t use this file as input from compris system\n";
    // OLD_PORT_OPTIONAL is left out of the flags on purpose, as this program cannot do without a
    // POS input. The table is static, as is the usage text it points to.
    static const OLD_PROGRAM program = {.name = "zvwand_v78",
                                        .version = "1.2-PXB-PROD-QK.100520",
                                        .exit_name = "zvwand_v28",
                                        .usage = usage,
                                        .read_size = 128,
                                        .read_error = "error reading compris port",
                                        .serial = {9600, 8, 'N', 1},
                                        .flags = OLD_CONF_LINES | OLD_USAGE_LOGGED,
                                        .start = compris_start,
                                        .input = compris_input};
    // Must come before old_translator_main, which does not return until the program is done.
    compris_build = &compris_zvwand;
    return old_translator_main(&program, argc, argv);
}

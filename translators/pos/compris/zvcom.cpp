// zvcom: Compris text calls from a serial line, the hub or a file, to COD
// records.
#include "translators/framework/old/oldinit.h"
#include "translators/pos/compris/compris.h"

// Describes the program in a static table and hands control to old_translator_main, whose result
// becomes the exit status. The table's callbacks, compris_start and compris_input, do the Compris
// work from inside that call.
int main(int argc, char **argv)
{
    static const OLD_PROGRAM program = {.name = "zvcom",
                                        .version = "1.2-PXB-PROD-QK.100520",
                                        .exit_name = "compris",
                                        .usage = nullptr,
                                        .read_size = 128,
                                        .read_error = "error reading compris port",
                                        .serial = {9600, 8, 'N', 1},
                                        .flags = OLD_CONF_LINES | OLD_PORT_OPTIONAL | OLD_COM_LOG,
                                        .start = compris_start,
                                        .input = compris_input};
    // Selects the zvcom variant; it has to be set before the framework takes over, since that call
    // runs the rest of the program.
    compris_build = &compris_zvcom;
    return old_translator_main(&program, argc, argv);
}

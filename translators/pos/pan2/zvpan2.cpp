// zvpan2: checks a Panasonic register's packets on a serial line (19200
// baud, even parity, two stop bits) and prints what it sees; sends nothing.
#include "translators/framework/old/oldinit.h"
#include "translators/pos/pan2/pan2.h"

int main(int argc, char **argv)
{
    static const OLD_PROGRAM program = {.name = "zvpan2",
                                        .version = "0.1.1-PXB-PROD-QK.100520",
                                        .exit_name = "zvpan2",
                                        .usage = nullptr,
                                        .read_size = 1024,
                                        .read_error = "error reading xlator port",
                                        .serial = {19200, 8, 'E', 2},
                                        .flags = OLD_ARG_PORT_WINS | OLD_KEEP_STDIO,
                                        .start = nullptr,
                                        .input = pan2_input,
                                        .loop_trace = "Entering the Main Loop\n"};
    return old_translator_main(&program, argc, argv);
}

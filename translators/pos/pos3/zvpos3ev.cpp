// zvpos3ev: ENQ/ETX screen messages from a POS through the hub, to COD
// records. No options and no configuration.
#include "translators/framework/old/oldinit.h"
#include "translators/pos/pos3/pos3.h"

// Describes the translator in one OLD_PROGRAM record and gives control to old_translator_main,
// with pos3_input as the handler for incoming bytes.
int main(int argc, char **argv)
{
    // Static storage keeps the record valid until the program ends. The start lambda captures
    // nothing, so it can serve as a plain function; it sets a global and returns 0.
    static const OLD_PROGRAM program = {.name = "zvpos3ev",
                                        .version = "1.2-PXB-PROD-QK.100520",
                                        .exit_name = "zvpos3ev",
                                        .usage = nullptr,
                                        .read_size = 1024,
                                        .read_error = "error reading xlator port",
                                        .serial = {9600, 8, 'N', 1},
                                        .flags = OLD_HUB_ONLY,
                                        .start = []() -> int {
                                            pos_open_orders_only = 1;
                                            return 0;
                                        },
                                        .input = pos3_input};
    return old_translator_main(&program, argc, argv);
}

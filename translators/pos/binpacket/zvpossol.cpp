// zvpossol: binary-packet translator that takes its line numbers from the
// POS and answers tender and serve packets.
#include "translators/framework/skeleton.h"
#include "translators/pos/binpacket/pktable.h"

int main(int argc, char **argv)
{
    PKT_select(&PKT_ZVPOSSOL);
    static const XLT_PROGRAM prog = {.name = "zvpossol",
                                     .version = "1.00",
                                     .assemble = XLT_ASSEMBLE_WIDE,
                                     .dispatch = PKT_dispatch,
                                     .loop = XLT_LOOP_WIDE_KEEPALIVE};
    return translator_main(&prog, argc, argv);
}

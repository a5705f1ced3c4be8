// zvtrim: binary-packet translator that numbers the order's lines itself.
#include "translators/framework/skeleton.h"
#include "translators/pos/binpacket/pktable.h"

int main(int argc, char **argv)
{
    PKT_select(&PKT_ZVTRIM);
    // Reads of up to 8192 bytes, an unfinished packet carried in as many.
    static const XLT_PROGRAM prog = {
        .name = "zvtrim", .version = "1.00", .assemble = XLT_ASSEMBLE_WIDE, .dispatch = PKT_dispatch};
    return translator_main(&prog, argc, argv);
}

// zvsl17: SL 17 receipt-line translator.
#include "translators/framework/frame.h"
#include "translators/framework/skeleton.h"
#include "translators/pos/sl/sl17.h"

// Runs the SL 17 parser on packets framed by DC3 and DC1. The feed state is set up by SL17_reset
// before translator_main takes over, since the program entry names no start hook.
int main(int argc, char **argv)
{
    SL17_reset();
    static const XLT_PROGRAM prog = {.name = "zvsl17",
                                     .version = "1.00",
                                     .assemble = XLT_ASSEMBLE_NEXT,
                                     .dispatch = SL17_dispatch,
                                     .loop = XLT_LOOP_ESCAPE,
                                     .start = DC3,
                                     .end = DC1};
    return translator_main(&prog, argc, argv);
}

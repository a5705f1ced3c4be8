// zvsl18: SL 18 receipt-text translator.
#include "translators/framework/skeleton.h"
#include "translators/pos/sl/sl18.h"

// Runs the SL 18 parser on packets framed by DC3 and DC1, with DD as its one command. No reset is
// called, because the parser's static state starts out zeroed.
int main(int argc, char **argv)
{
    static const XLT_COMMAND commands[] = {{"DD", SL18_finish_cmd}, {nullptr, nullptr}};
    static const XLT_PROGRAM prog = {.name = "zvsl18",
                                     .version = "1.00",
                                     .assemble = XLT_ASSEMBLE_BASIC,
                                     .dispatch = SL18_dispatch,
                                     .commands = commands,
                                     .start = DC3,
                                     .end = DC1};
    return translator_main(&prog, argc, argv);
}

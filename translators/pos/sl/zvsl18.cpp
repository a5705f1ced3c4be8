// zvsl18: SL 18 receipt-text translator.
#include "translators/framework/skeleton.h"
#include "translators/pos/sl/sl18.h"

int main(int argc, char **argv)
{
    static const XLT_PROGRAM prog = {"zvsl18", "1.00", XLT_ASSEMBLE_BASIC, 0, SL18_dispatch, nullptr, DC3, DC1};
    return translator_main(&prog, argc, argv);
}

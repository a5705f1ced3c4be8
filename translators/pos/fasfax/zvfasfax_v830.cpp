// zvfasfax_v830: Fasfax 8.30 translator.
#include "translators/framework/skeleton.h"
#include "translators/pos/fasfax/fasfax.h"

int main(int argc, char **argv)
{
    static const XLT_PROGRAM prog = {"zvfasfax_v830", "1.00", XLT_ASSEMBLE_BASIC, 0, FASFAX_dispatch, nullptr};
    return translator_main(&prog, argc, argv);
}

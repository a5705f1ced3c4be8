// zvfasfax_v830: Fasfax 8.30 translator.
#include "translators/framework/skeleton.h"
#include "translators/pos/fasfax/fasfax.h"

// Runs the Fasfax translator: passes translator_main() a static program description with
// FASFAX_dispatch as its packet handler.
int main(int argc, char **argv)
{
    static const XLT_PROGRAM prog = {
        .name = "zvfasfax_v830", .version = "1.00", .assemble = XLT_ASSEMBLE_BASIC, .dispatch = FASFAX_dispatch};
    return translator_main(&prog, argc, argv);
}

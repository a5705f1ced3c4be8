// zvmic37_v40_ser: Micros 3700 screen-feed translator.
#include "translators/pos/micros3700/micros_screen.h"

int main(int argc, char **argv) { return translator_main(&MIC_ZVMIC37_V40_SER, argc, argv); }

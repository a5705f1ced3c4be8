// zvmic37_v32_ser: Micros 3700 screen-feed translator.
#include "translators/pos/micros3700/micros_screen.h"

int main(int argc, char **argv) { return translator_main(&MIC_ZVMIC37_V32_SER, argc, argv); }

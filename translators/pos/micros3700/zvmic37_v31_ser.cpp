// zvmic37_v31_ser: Micros 3700 3.1 record feed.
#include "translators/pos/micros3700/micros.h"

int main(int argc, char **argv) { return translator_main(&MIC31_PROGRAM, argc, argv); }

// zvmic37_v40_tcp: Micros 3700 v4.0 text commands over TCP.
#include "translators/pos/micros3700/micros.h"

int main(int argc, char **argv) { return translator_main(&MIC40_PROGRAM, argc, argv); }

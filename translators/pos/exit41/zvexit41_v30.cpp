// zvexit41_v30: exit41 3.0 screen-feed translator.
#include "translators/pos/exit41/exit41.h"

int main(int argc, char **argv) { return translator_main(&EXIT41_PROGRAM, argc, argv); }

// zvemap: emap screen-feed translator.
#include "translators/pos/emap/emap.h"

int main(int argc, char **argv) { return translator_main(&EMAP_PROGRAM, argc, argv); }

// zvcrs4000: CRS 4000 screen-feed translator.
#include "translators/pos/crs4000/crs4000.h"

int main(int argc, char **argv) { return translator_main(&CRS_PROGRAM, argc, argv); }

// zvrad_lh_ser: Radiant screen-feed translator (serial feed).
#include "translators/pos/radiant/radiant.h"

int main(int argc, char **argv) { return translator_main(&RAD_ZVRAD_LH_SER, argc, argv); }

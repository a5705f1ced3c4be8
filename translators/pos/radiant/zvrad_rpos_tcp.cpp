// zvrad_rpos_tcp: Radiant screen-feed translator (TCP feed).
#include "translators/pos/radiant/radiant.h"

int main(int argc, char **argv) { return translator_main(&RAD_ZVRAD_RPOS_TCP, argc, argv); }

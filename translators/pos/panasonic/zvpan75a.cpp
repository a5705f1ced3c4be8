// zvpan75a: Panasonic screen translator.
#include "translators/pos/panasonic/panasonic.h"

int main(int argc, char **argv) { return PAN_main(&PAN_ZVPAN75A, argc, argv); }

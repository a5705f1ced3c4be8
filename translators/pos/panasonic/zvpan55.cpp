// zvpan55: Panasonic screen translator.
#include "translators/pos/panasonic/panasonic.h"

int main(int argc, char **argv) { return PAN_main(&PAN_ZVPAN55, argc, argv); }

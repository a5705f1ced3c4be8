// zvprogiris: progiris screen-feed translator.
#include "translators/pos/progiris/progiris.h"

int main(int argc, char **argv) { return translator_main(&PGI_ZVPROGIRIS, argc, argv); }

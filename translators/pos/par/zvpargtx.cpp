// zvpargtx: PAR screen-feed translator.
#include "translators/pos/par/par_gtx.h"

int main(int argc, char **argv) { return translator_main(&PAR_ZVPARGTX, argc, argv); }

// zvparexalt_v22: PAR screen-feed translator.
#include "translators/pos/par/par_screen.h"

int main(int argc, char **argv) { return translator_main(&PAR_ZVPAREXALT_V22, argc, argv); }

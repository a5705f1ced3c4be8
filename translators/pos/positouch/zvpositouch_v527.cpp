// zvpositouch_v527: Positouch 5.27 screen-feed translator.
#include "translators/pos/positouch/positouch.h"

int main(int argc, char **argv) { return translator_main(&POSITOUCH_PROGRAM, argc, argv); }

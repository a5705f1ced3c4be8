// zvncr2170: NCR 2170 screen-feed translator.
#include "translators/pos/ncr2170/ncr2170.h"

int main(int argc, char **argv) { return translator_main(&NCR_PROGRAM, argc, argv); }

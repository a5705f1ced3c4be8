// zvpar2_gen: a PAR POS par card's frames, from a serial line, the hub or a
// recorded file, to COD records.
#include "translators/pos/par2/par2.h"

int main(int argc, char **argv) { return par2_main(&par2_gen, "zvpar2_gen", argc, argv); }

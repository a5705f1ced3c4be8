// zvpar2_hwks: zvpar2_gen's build for one chain: six-character names, items
// by index, the stored rounding, always in debug mode.
#include "translators/pos/par2/par2.h"

int main(int argc, char **argv) { return par2_main(&par2_hwks, "zvpar2_hwks", argc, argv); }

// zvaloha_v525: Aloha 5.25 screen-feed translator.
#include "translators/pos/aloha/aloha.h"

int main(int argc, char **argv) { return translator_main(&ALOHA_PROGRAM, argc, argv); }

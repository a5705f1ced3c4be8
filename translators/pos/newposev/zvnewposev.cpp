// zvnewposev: SOH line-record translator.
#include "translators/pos/newposev/newposev.h"

int main(int argc, char **argv) { return translator_main(&NPV_PROGRAM, argc, argv); }

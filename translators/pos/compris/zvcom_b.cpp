// zvcom_b: the zvcom build that traces its packets only in debug mode.
#include "translators/pos/compris/compris.h"

int main(int argc, char **argv) { return compris_zvcom_main(argc, argv, "1.2.1-PXB-PROD-QK.090402", &compris_zvcom_b); }

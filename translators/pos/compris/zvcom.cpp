// zvcom: Compris text calls from a serial line, the hub or a file, to COD
// records.
#include "translators/pos/compris/compris.h"

int main(int argc, char **argv) { return compris_zvcom_main(argc, argv, "1.2-PXB-PROD-QK.100520", &compris_zvcom); }

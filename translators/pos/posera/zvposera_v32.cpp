// zvposera_v32: POSERA 3.2 record translator.
#include "translators/pos/posera/posera.h"

int main(int argc, char **argv)
{
    POSERA_reset();
    return translator_main(&POSERA_PROGRAM, argc, argv);
}

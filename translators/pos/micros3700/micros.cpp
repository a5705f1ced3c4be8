// The amount reader both Micros 3700 programs share.
#include "translators/pos/micros3700/micros.h"

#include "translators/framework/textutil.h"

int MIC_amount(const char *field, int n)
{
    int cents = 0;
    read_amount(field, n, &cents, nullptr);
    return cents;
}

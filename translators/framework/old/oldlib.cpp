#include "translators/framework/old/oldlib.h"

#include <cstdio>
#include <cstdlib>

void OLD_print_version(const char *version)
{
    std::printf("%s\n", version ? version : "");
    std::fflush(stdout);
    std::exit(0);
}

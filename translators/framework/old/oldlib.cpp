#include "translators/framework/old/oldlib.h"

#include <cstdio>
#include <cstdlib>

int &debug_level = debug_mode;

void OLD_print_version(const char *version)
{
    std::printf("%s\n", version ? version : "");
    std::fflush(stdout);
    std::exit(0);
}

void OLD_strict_config(void) { cfg_dict_word_booleans = 1; }

#pragma once
// The POS-kind name a translator was started under: sites install links with
// older program names that point to zvxlator.
#include <cstddef>

enum { PROGNAME_MAX_LINKS = 40 };

// Follows argv0 through symbolic links until one points at a file named
// zvxlator; the name is that link's last component, or the last component of
// the first path that is no link. A name without "/" (found through PATH) is
// taken as it is. 0 with the name in out, or -1 after logging the failure.
int PROGNAME_resolve(const char *argv0, char *out, size_t size);

// Value parsers and the escape encoder/decoder: any text parses without
// fault, and unescaping an escaped text gives the text back.
#include "runtime/kwz.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); // up to the first NUL

    const char *cur = text.c_str();
    for (int i = 0; i < 8 && *cur; i++) {
        const char *before = cur;
        char *s = nullptr;
        int n;
        double d;
        if (str_extract_string(&s, &cur) == 0)
            std::free(s);
        str_extract_int(&n, &cur);
        str_extract_double(&d, &cur);
        if (cur == before)
            cur++;
    }

    std::vector<char> escaped(text.size() * 4 + 1);
    size_t n = str_escape_c(escaped.data(), text.c_str(), escaped.size());
    std::string esc(escaped.data(), n);
    std::vector<char> back(text.size() + 1);
    size_t m = str_unescape_c(back.data(), esc.c_str(), back.size());
    if (std::string(back.data(), m) != text)
        abort();

    // Unescaping arbitrary text never writes past its limit.
    std::vector<char> small(8);
    if (str_unescape_c(small.data(), text.c_str(), small.size()) > small.size())
        abort();
    return 0;
}

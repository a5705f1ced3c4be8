// The order display's picture decoding (JPEG and PNG, through libjpeg and
// libpng under their error handlers) on arbitrary bytes: the first byte
// picks the size the picture is shown at.
#include <cstdint>
#include <string>

#include "picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const int sizes[][2] = {{207, 137}, {1024, 768}, {16, 16}, {420, 282}};
    const int *show = sizes[data[0] % 4];
    PICTURE pic;
    std::string why;
    PICTURE_decode(data + 1, size - 1, show[0], show[1], &pic, &why);
    return 0;
}

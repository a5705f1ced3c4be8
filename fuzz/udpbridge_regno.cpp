// udpbridge's register filter on arbitrary datagrams: the packet is judged
// as the bridge judges it (the text up to the first NUL) against a list
// taken from the first bytes, and must get one of the four verdicts.
#include <cstdint>
#include <cstdio>
#include <string>

#include "udpfilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *devnull = fopen("/dev/null", "w");
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t cut = input.find('\n');
    UDPFILTER f;
    if (cut != std::string::npos)
        UDPFILTER_add_registers(&f, input.substr(0, cut).c_str(), devnull);
    if (f.registers.size() > UDPFILTER_MAX_REGISTERS)
        __builtin_trap();
    std::string packet = cut == std::string::npos ? input : input.substr(cut + 1);
    int verdict = UDPFILTER_register(&f, packet.c_str());
    if (verdict < UDPFILTER_PASS || verdict > UDPFILTER_BAD_REGNO)
        __builtin_trap();
    return 0;
}

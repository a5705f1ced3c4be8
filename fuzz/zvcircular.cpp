// The circular record file's reader on arbitrary file contents: open, the
// statistics, every record the header claims (oldest first), an append and
// a resequence and a copy. Checks: a record read whole is never outside the file, and
// a header that was accepted is sound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "zvcircular.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string copy_path = [] {
        char tmpl[] = "/tmp/fuzz_zvcircular.XXXXXX";
        return std::string(mkdtemp(tmpl) ? tmpl : "/tmp") + "/copy.zvs";
    }();
    int fd = memfd_create("circular", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    ZVCIRCULAR_FILE f = {};
    if (ZVCIRCULAR_open(&f, path.c_str()) == 0) {
        CircularFileHeader h;
        if (ZVCIRCULAR_header(&f, &h) == 0) {
            if (h.recsize <= 0 || h.capacity <= 0 || h.count < 0 || h.count > h.capacity)
                abort();
            // A record size beyond the file cannot be read anyway.
            if (size_t(h.recsize) <= size) {
                std::vector<unsigned char> rec(size_t(h.recsize));
                for (int i = 0; i < h.count && i < 4096; i++)
                    if (ZVCIRCULAR_readRecord(&f, rec.data(), i) != 0)
                        break;
                ZVCIRCULAR_appendRecord(&f, rec.data());
                ZVCIRCULAR_readRecord(&f, rec.data(), 0);
            }
            ZVCIRCULAR_resequence(&f);
            ZVCIRCULAR_copy(&f, copy_path.c_str());
        }
        ZVCIRCULAR_close(&f);
    }
    close(fd);
    return 0;
}

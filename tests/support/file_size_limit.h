#pragma once

#include <csignal>
#include <stdexcept>
#include <sys/resource.h>

namespace tessaril::test {

// Makes every write of this process past `bytes` into a file fail with EFBIG ("File too large")
// for as long as it lives, the way a full or quota-bound disk refuses a write; SIGXFSZ, which
// would otherwise end the process, is ignored meanwhile. Both are put back when it goes.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (getrlimit(RLIMIT_FSIZE, &_previous) != 0)
            throw std::runtime_error("cannot read the file size limit");
        _previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = _previous;
        small.rlim_cur = bytes;
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) {
            std::signal(SIGXFSZ, _previousHandler);
            throw std::runtime_error("cannot lower the file size limit");
        }
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &_previous);
        std::signal(SIGXFSZ, _previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit _previous {};
    void (*_previousHandler)(int) = nullptr;
};

} // namespace tessaril::test

#pragma once

// Caps the size of every file this process writes while it lives, as a full
// disk cuts a write short: a write past the cap fails with EFBIG (SIGXFSZ is
// ignored meanwhile).

#include <csignal>

#include <sys/resource.h>

namespace testsupport {

class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) : m_handler(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit cap = m_old;
        cap.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &cap) == 0;
    }
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;
    bool Set() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_handler)(int);
    bool m_set = false;
};

}  // namespace testsupport

#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

// With no descriptor left at all, UndefinedBehaviorSanitizer (in the asan
// build) cannot check a virtual call: it probes memory through a pipe it
// cannot open, and reports a fault that is none. A test that uses up every
// descriptor skips there.
#if defined(__SANITIZE_ADDRESS__)
#define QVM_SKIP_WHEN_NO_DESCRIPTOR_IS_LEFT_FOR_THE_SANITIZER() \
    GTEST_SKIP() << "the sanitizer needs descriptors of its own to check virtual calls"
#else
#define QVM_SKIP_WHEN_NO_DESCRIPTOR_IS_LEFT_FOR_THE_SANITIZER() (void)0
#endif

namespace qvm::test {

// The process's soft limit on descriptors set for a test, and put back:
// lowered, a shortage of descriptors without opening thousands of them.
class ScopedDescriptorLimit {
  public:
    explicit ScopedDescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit low = m_saved;
        low.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

  private:
    rlimit m_saved{};
};

// Descriptors taken (on /dev/null) until the lowest free one is `next`, or
// until none is left when `next` is negative; given back by release() or
// with the object.
class DescriptorFiller {
  public:
    explicit DescriptorFiller(int next) {
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                return;
            }
            m_fds.push_back(fd);
            if (next >= 0 && fd + 1 >= next) {
                return;
            }
        }
    }
    ~DescriptorFiller() { release(); }
    DescriptorFiller(const DescriptorFiller&) = delete;
    DescriptorFiller& operator=(const DescriptorFiller&) = delete;
    void release() {
        for (const int fd : m_fds) {
            ::close(fd);
        }
        m_fds.clear();
    }

  private:
    std::vector<int> m_fds;
};

// The descriptor the next open would get.
inline int LowestFreeDescriptor() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

}  // namespace qvm::test

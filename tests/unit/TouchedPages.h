// Test helper: the pages the process touched for the first time (its minor page faults,
// every thread counted) while a counter was alive. It measures the allocation pattern
// of a piece of work, not its time: a buffer grown by copying touches its bytes' pages
// again at every growth, a second copy touches them once more. While a SmallPagesOnly
// guard lives the process gets no huge pages, so every page counts, whatever the
// system's huge-page setting. ThreadSanitizer builds count nothing of worth (large
// blocks grow by copying there, and the tool touches shadow pages of its own):
// `skippedReason()` says so, and a test leaves its page-count check out.
#pragma once

#include "os/Sanitizers.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>

namespace orvel {
namespace testsupport {

class TouchedPages {
public:
    TouchedPages() : _start(faults()) {}

    size_t count() const { return faults() - _start; }

    // Why page counts prove nothing in this build, or null where they do.
    static const char* skippedReason() {
#if ORVEL_TSAN_BUILD
        return "page count not checked under ThreadSanitizer: blocks grow by copying and shadow pages count too";
#else
        return nullptr;
#endif
    }

    // Small pages that hold this many bytes.
    static size_t pagesOf(size_t bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        return (bytes + page - 1) / page;
    }

private:
    static size_t faults() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<size_t>(usage.ru_minflt);
    }

    size_t _start;
};

class SmallPagesOnly {
public:
    SmallPagesOnly() { prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0); }
    ~SmallPagesOnly() { prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0); }
    SmallPagesOnly(const SmallPagesOnly&) = delete;
    SmallPagesOnly& operator=(const SmallPagesOnly&) = delete;
};

}  // namespace testsupport
}  // namespace orvel

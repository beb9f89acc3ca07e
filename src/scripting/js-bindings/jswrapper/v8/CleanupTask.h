// CleanupTask: native clean-up that must not touch script objects while the
// collector runs finalizers is deferred to the next clear of the autorelease
// pool (end of frame, or the engine clean-up hooks). Main thread only.
#pragma once

#include "base/Ref.h"

#include <functional>

class CleanupTask : public orvel::Ref {
public:
    // Runs cb once, when the current autorelease pool is next cleared.
    static void deferToAutoreleasePool(const std::function<void()>& cb);

    CleanupTask() = default;
    ~CleanupTask() override;

private:
    std::function<void()> _cb;
};

// The task's only reference belongs to the pool; releasing it runs the callable.
// Main thread only.
#include "scripting/js-bindings/jswrapper/v8/CleanupTask.h"

#include "base/AutoreleasePool.h"

void CleanupTask::deferToAutoreleasePool(const std::function<void()>& cb) {
    auto* task = new CleanupTask();
    task->_cb = cb;
    task->autorelease();
}

CleanupTask::~CleanupTask() {
    if (_cb) _cb();
    _cb = nullptr;
}

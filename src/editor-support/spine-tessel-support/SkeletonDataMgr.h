// SkeletonDataMgr: the process-wide registry of loaded Spine skeleton data by uuid.
// Each entry owns its skeleton data, atlas and attachment loader and is shared by
// reference count; when the last holder lets go, the manager reports the entry's
// texture indices through the destroy callback and deletes it. References script
// takes (the registry's own and explicit retains, released by uuid) are counted
// apart from the ones skeleton objects hold, so releasing by uuid more often than
// retaining never frees data a skeleton still draws. Main thread only.
#pragma once

#include "base/Ref.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace spine {

class Atlas;
class AttachmentLoader;
class SkeletonData;

class SkeletonDataInfo : public orvel::Ref {
public:
    explicit SkeletonDataInfo(const std::string& uuid);
    ~SkeletonDataInfo() override;

    SkeletonData* data = nullptr;
    Atlas* atlas = nullptr;
    AttachmentLoader* attachmentLoader = nullptr;
    std::vector<int32_t> texturesIndex;
    std::string uuid;

private:
    friend class SkeletonDataMgr;
    // References held on the script side (the registry's and explicit retains).
    uint32_t _scriptReferences = 0;
};

class SkeletonDataMgr {
public:
    using DestroyCallback = std::function<void(int32_t)>;

    SkeletonDataMgr();
    virtual ~SkeletonDataMgr();

    // Made on first call, never destroyed.
    static SkeletonDataMgr* getInstance();

    bool hasSkeletonData(const std::string& uuid) const;
    // Takes ownership of data, atlas and loader. A listed uuid's old entry is
    // dropped by the registry first (it lives on, unlisted, while skeletons hold it).
    void setSkeletonData(const std::string& uuid, SkeletonData* data, Atlas* atlas, AttachmentLoader* loader,
                         const std::vector<int32_t>& texturesIndex);
    // One more script-side reference; the entry's skeleton data, or null when unlisted.
    SkeletonData* retainByUUID(const std::string& uuid);
    // Gives back one script-side reference; without one left, logs and changes nothing.
    void releaseByUUID(const std::string& uuid);
    void setDestroyCallback(const DestroyCallback& callback) { _destroyCallback = callback; }

    // What skeleton objects hold: the listed entry retained (null when unlisted), and
    // given back by the entry itself, whatever the registry lists by then.
    SkeletonDataInfo* retainInfoByUUID(const std::string& uuid);
    void releaseInfo(SkeletonDataInfo* info);

private:
    // Drops one reference; the last one unlists the entry (when it is still the
    // listed one), reports its texture indices and deletes it.
    void dropReference(SkeletonDataInfo* info);

    DestroyCallback _destroyCallback;
};

}  // namespace spine

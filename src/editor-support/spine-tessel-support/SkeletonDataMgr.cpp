// SkeletonDataMgr: the registry is an ordered map that lives from program start to
// exit, independent of the manager object. Main thread only.
#include "editor-support/spine-tessel-support/SkeletonDataMgr.h"

#include "base/Log.h"
#include "editor-support/spine/Atlas.h"
#include "editor-support/spine/AttachmentLoader.h"
#include "editor-support/spine/SkeletonData.h"

#include <map>

namespace spine {

namespace {
constexpr char kLogOverRelease[] = "Spine: skeleton data %s released more often than retained; ignored";

// Never destroyed: entries still listed at exit stay reachable, and a skeleton freed
// during static destruction still finds the registry it releases into.
std::map<std::string, SkeletonDataInfo*>& registry() {
    static auto* entries = new std::map<std::string, SkeletonDataInfo*>();
    return *entries;
}

SkeletonDataInfo* findListed(const std::string& uuid) {
    auto it = registry().find(uuid);
    return it == registry().end() ? nullptr : it->second;
}
}  // namespace

SkeletonDataInfo::SkeletonDataInfo(const std::string& key) : uuid(key) {}

SkeletonDataInfo::~SkeletonDataInfo() {
    delete data;
    data = nullptr;
    delete atlas;
    atlas = nullptr;
    delete attachmentLoader;
    attachmentLoader = nullptr;
}

SkeletonDataMgr::SkeletonDataMgr() = default;
SkeletonDataMgr::~SkeletonDataMgr() = default;

SkeletonDataMgr* SkeletonDataMgr::getInstance() {
    static SkeletonDataMgr* instance = new SkeletonDataMgr();
    return instance;
}

bool SkeletonDataMgr::hasSkeletonData(const std::string& uuid) const { return findListed(uuid) != nullptr; }

void SkeletonDataMgr::setSkeletonData(const std::string& uuid, SkeletonData* data, Atlas* atlas,
                                      AttachmentLoader* loader, const std::vector<int32_t>& texturesIndex) {
    if (SkeletonDataInfo* old = findListed(uuid)) {
        // The registry lets go of everything script held on the old entry; skeletons
        // that draw it keep it alive, unlisted.
        registry().erase(uuid);
        const uint32_t held = old->_scriptReferences;
        old->_scriptReferences = 0;
        const bool lastHolders = old->getReferenceCount() == held;
        if (lastHolders && _destroyCallback) {
            for (int32_t index : old->texturesIndex) _destroyCallback(index);
        }
        for (uint32_t i = 0; i < held; ++i) old->release();
    }
    auto* info = new SkeletonDataInfo(uuid);
    info->data = data;
    info->atlas = atlas;
    info->attachmentLoader = loader;
    info->texturesIndex = texturesIndex;
    info->_scriptReferences = 1;
    registry()[uuid] = info;
}

SkeletonData* SkeletonDataMgr::retainByUUID(const std::string& uuid) {
    SkeletonDataInfo* info = findListed(uuid);
    if (!info) return nullptr;
    info->retain();
    ++info->_scriptReferences;
    return info->data;
}

void SkeletonDataMgr::releaseByUUID(const std::string& uuid) {
    SkeletonDataInfo* info = findListed(uuid);
    if (!info) return;
    if (info->_scriptReferences == 0) {
        orvel::log(kLogOverRelease, uuid.c_str());
        return;
    }
    --info->_scriptReferences;
    dropReference(info);
}

SkeletonDataInfo* SkeletonDataMgr::retainInfoByUUID(const std::string& uuid) {
    SkeletonDataInfo* info = findListed(uuid);
    if (info) info->retain();
    return info;
}

void SkeletonDataMgr::releaseInfo(SkeletonDataInfo* info) {
    if (info) dropReference(info);
}

void SkeletonDataMgr::dropReference(SkeletonDataInfo* info) {
    if (info->getReferenceCount() == 1) {
        auto it = registry().find(info->uuid);
        if (it != registry().end() && it->second == info) {
            registry().erase(it);
            if (_destroyCallback) {
                // A copy: the callback may replace itself.
                const DestroyCallback callback = _destroyCallback;
                for (int32_t index : info->texturesIndex) callback(index);
            }
        }
    }
    info->release();
}

}  // namespace spine

// Assets-manager event records: stored values and the manager's live counters.
// Main thread only.
#include "hotupdate/EventAssetsManagerEx.h"

#include "hotupdate/AssetsManagerEx.h"

namespace orvel {
namespace extension {

// Stores the code, texts and curl codes once at construction, while the progress getters ask the
// manager again on each call, so two reads of one record can differ. Both fractions are built from
// the count getters, which turn a null manager into zeros.
EventAssetsManagerEx::EventAssetsManagerEx(const std::string& /*eventName*/, AssetsManagerEx* manager, EventCode code,
                                           const std::string& assetId, const std::string& message, int curleCode,
                                           int curlmCode)
    : _code(code),
      _manager(manager),
      _message(message),
      _assetId(assetId),
      _curleCode(curleCode),
      _curlmCode(curlmCode) {}

EventAssetsManagerEx::~EventAssetsManagerEx() = default;

double EventAssetsManagerEx::getDownloadedBytes() const { return _manager ? _manager->getDownloadedBytes() : 0.0; }

double EventAssetsManagerEx::getTotalBytes() const { return _manager ? _manager->getTotalBytes() : 0.0; }

float EventAssetsManagerEx::getPercent() const {
    const double downloaded = getDownloadedBytes();
    const double total = getTotalBytes();
    // Divided as doubles and narrowed last: 512 of 2048 bytes gives 0.25.
    return static_cast<float>(downloaded / total);
}

float EventAssetsManagerEx::getPercentByFile() const {
    const int total = getTotalFiles();
    // Both counts become float first; as ints, 3 of 4 files would give 0, not 0.75.
    return static_cast<float>(getDownloadedFiles()) / static_cast<float>(total);
}

int EventAssetsManagerEx::getDownloadedFiles() const { return _manager ? _manager->getDownloadedFiles() : 0; }

int EventAssetsManagerEx::getTotalFiles() const { return _manager ? _manager->getTotalFiles() : 0; }

// The null test short-circuits, so without a manager this is false.
bool EventAssetsManagerEx::isResuming() const { return _manager && _manager->isResuming(); }

}  // namespace extension
}  // namespace orvel

// orvel::extension::EventAssetsManagerEx: one report of an assets manager to its owner:
// what happened, which asset, a message and the error codes of a failed download. The
// progress figures are read from the manager when asked for, so a record holds a
// reference to its manager and never reads a destroyed one. Main thread only.
#pragma once

#include "base/Ref.h"
#include "base/RefPtr.h"

#include <string>

namespace orvel {
namespace extension {

class AssetsManagerEx;

class EventAssetsManagerEx : public Ref {
public:
    enum class EventCode : int32_t {
        LocalManifestMissing = 0,
        ManifestFetchFailed = 1,
        ManifestInvalid = 2,
        VersionAvailable = 3,
        UpToDate = 4,
        Progress = 5,
        AssetDone = 6,
        AssetFailed = 7,
        Finished = 8,
        Failed = 9,
        UnzipFailed = 10,
    };

    // eventName is accepted and not kept. manager may be null (a record made by script).
    EventAssetsManagerEx(const std::string& eventName, AssetsManagerEx* manager, EventCode code,
                         const std::string& assetId = "", const std::string& message = "", int curleCode = 0,
                         int curlmCode = 0);
    ~EventAssetsManagerEx() override;

    EventCode getEventCode() const { return _code; }
    AssetsManagerEx* getAssetsManagerEx() const { return _manager.get(); }
    std::string getAssetId() const { return _assetId; }
    std::string getMessage() const { return _message; }
    int getCURLECode() const { return _curleCode; }
    int getCURLMCode() const { return _curlmCode; }

    // Read from the manager now; 0 (NaN for the two fractions) without a manager.
    double getDownloadedBytes() const;
    double getTotalBytes() const;
    // Fractions from 0 to 1; NaN while nothing is counted (0 / 0).
    float getPercent() const;
    float getPercentByFile() const;
    int getDownloadedFiles() const;
    int getTotalFiles() const;
    bool isResuming() const;

private:
    EventCode _code;
    RefPtr<AssetsManagerEx> _manager;
    std::string _message;
    std::string _assetId;
    int _curleCode;
    int _curlmCode;
};

}  // namespace extension
}  // namespace orvel

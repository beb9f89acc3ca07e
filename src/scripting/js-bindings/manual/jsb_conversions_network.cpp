// The network records' conversions. Their failure lines name the conversions'
// common source path. Main thread only.
#include "scripting/js-bindings/manual/jsb_conversions_network.h"

#include "scripting/js-bindings/manual/jsb_conversions.h"

#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/PathText.h"

#include <string>

namespace {
constexpr se::bind::Line kDownloaderHintsNotObject{1087, "Convert parameter to DownloaderHints failed!"};
}  // namespace

bool seval_to_DownloaderHints(const se::Value& v, orvel::network::DownloaderHints* ret) {
    // What a failed read leaves: no parallel tasks, no time-out, no suffix.
    static const orvel::network::DownloaderHints kZeroHints{0, 0, std::string()};
    if (!v.isObject()) {
        se::bind::checkFailed(jsb_detail::kConversionsPath, kDownloaderHintsNotObject, "seval_to_DownloaderHints");
        return false;
    }
    se::Object* obj = v.toObject();
    se::Value field;
    if (!obj->getProperty("countOfMaxProcessingTasks", &field) || !field.isNumber()) {
        *ret = kZeroHints;
        return false;
    }
    ret->countOfMaxProcessingTasks = field.toUint32();
    if (!obj->getProperty("timeoutInSeconds", &field) || !field.isNumber()) {
        *ret = kZeroHints;
        return false;
    }
    ret->timeoutInSeconds = field.toUint32();
    // The suffix ends the names of the files being written.
    if (!obj->getProperty("tempFileNameSuffix", &field) || !field.isString() || !se::acceptPathText(field.toString())) {
        *ret = kZeroHints;
        return false;
    }
    ret->tempFileNameSuffix = field.toString();
    return true;
}

bool DownloadTask_to_seval(const orvel::network::DownloadTask& v, se::Value* ret) {
    se::RootedObjectHolder obj(se::Object::createPlainObject());
    if (!obj.get()) {
        ret->setUndefined();
        return false;
    }
    obj->setProperty("identifier", se::Value(v.identifier));
    obj->setProperty("requestURL", se::Value(v.requestURL));
    obj->setProperty("storagePath", se::Value(v.storagePath));
    ret->setObject(obj.get());
    return true;
}

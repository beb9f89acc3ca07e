// The network records' conversions. Their failure lines name the conversions'
// common source path. Main thread only.
#include "scripting/js-bindings/manual/jsb_conversions_network.h"

#include "scripting/js-bindings/manual/jsb_conversions.h"

#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/PathText.h"

#include <string>

namespace {
using jsb_detail::OptionKind;
constexpr se::bind::Line kDownloaderHintsNotObject{1087, "Convert parameter to DownloaderHints failed!"};
// Every field is required, in this order; the first missing or mistyped one is named.
constexpr jsb_detail::OptionRule kDownloaderHintsFields[] = {
    {"countOfMaxProcessingTasks",
     OptionKind::Number,
     true,
     {1088, "Convert parameter to DownloaderHints failed: countOfMaxProcessingTasks is missing"},
     {1089, "Convert parameter to DownloaderHints failed: countOfMaxProcessingTasks is not a Number"}},
    {"timeoutInSeconds",
     OptionKind::Number,
     true,
     {1090, "Convert parameter to DownloaderHints failed: timeoutInSeconds is missing"},
     {1091, "Convert parameter to DownloaderHints failed: timeoutInSeconds is not a Number"}},
    {"tempFileNameSuffix",
     OptionKind::String,
     true,
     {1092, "Convert parameter to DownloaderHints failed: tempFileNameSuffix is missing"},
     {1093, "Convert parameter to DownloaderHints failed: tempFileNameSuffix is not a String"}},
};
}  // namespace

bool seval_to_DownloaderHints(const se::Value& v, orvel::network::DownloaderHints* ret) {
    // What a failed read leaves: no parallel tasks, no time-out, no suffix.
    static const orvel::network::DownloaderHints kZeroHints{0, 0, std::string()};
    if (!v.isObject()) {
        se::bind::checkFailed(jsb_detail::kConversionsPath, kDownloaderHintsNotObject, "seval_to_DownloaderHints");
        return false;
    }
    se::Value fields[3];
    // The suffix ends the names of the files being written: a NUL in it is refused with
    // the path reader's own line.
    if (!jsb_detail::readOptions(v.toObject(), kDownloaderHintsFields, fields, jsb_detail::kConversionsPath,
                                 "seval_to_DownloaderHints") ||
        !se::acceptPathText(fields[2].toString())) {
        *ret = kZeroHints;
        return false;
    }
    ret->countOfMaxProcessingTasks = fields[0].toUint32();
    ret->timeoutInSeconds = fields[1].toUint32();
    ret->tempFileNameSuffix = fields[2].toString();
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

// The hot-update records' conversions. Main thread only.
#include "scripting/js-bindings/manual/jsb_conversions_hotupdate.h"

#include "scripting/js-bindings/manual/jsb_conversions.h"

// Copies the entry into a new plain object, so later changes on either side do not reach the
// other.
bool ManifestAsset_to_seval(const orvel::extension::ManifestAsset& v, se::Value* ret) {
    se::RootedObjectHolder obj(se::Object::createPlainObject());
    // Without an object, ret is set to Undefined, so it does not keep an earlier value.
    if (!obj.get()) {
        ret->setUndefined();
        return false;
    }
    obj->setProperty("md5", se::Value(v.md5));
    obj->setProperty("path", se::Value(v.path));
    obj->setProperty("compressed", se::Value(v.compressed));
    obj->setProperty("size", se::Value(v.size));
    obj->setProperty("downloadState", se::Value(v.downloadState));
    ret->setObject(obj.get());
    return true;
}

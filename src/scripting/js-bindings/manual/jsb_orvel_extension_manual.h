// Hand-written parts of the hot-update bindings (jsb.AssetsManager, jsb.EventAssetsManager,
// jsb.Manifest): the state and event-code conversions the table uses, and the module's
// register function. Main thread only.
#pragma once

#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/EventAssetsManagerEx.h"

namespace se {
class Object;
class Value;
}  // namespace se

bool seval_to_AssetsManagerState(const se::Value& v, orvel::extension::AssetsManagerEx::State* ret);
bool AssetsManagerState_to_seval(orvel::extension::AssetsManagerEx::State v, se::Value* ret);
bool seval_to_EventCode(const se::Value& v, orvel::extension::EventAssetsManagerEx::EventCode* ret);
bool EventCode_to_seval(orvel::extension::EventAssetsManagerEx::EventCode v, se::Value* ret);

// Registers the three classes on jsb and the step that detaches every assets manager
// before the script engine is torn down (a relaunch or the end of the program).
bool register_all_extension(se::Object* global);

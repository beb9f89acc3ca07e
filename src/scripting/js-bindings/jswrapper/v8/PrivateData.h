// The record that carries a native pointer for a script object without an
// internal field (a plain object): malloc'd, stored in a "__PrivateData" holder
// object that hangs off the target. Main thread only.
#pragma once

namespace se {

class Object;

struct PrivateData {
    void* data;     // the native pointer
    Object* seObj;  // the holder; the record owns one reference of it
};

}  // namespace se

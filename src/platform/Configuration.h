// Process-wide record of what the current GL context offers: limits,
// texture-compression and extension flags, mirrored in a value map under "gl.*"
// keys. Created on the main thread with the context current (the first
// getInstance queries GL); afterwards any thread may read the flags.
#pragma once

#include "base/Ref.h"
#include "base/Value.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace orvel {

class Configuration : public Ref {
public:
    // Main thread only for the first call: it creates the instance and queries GL.
    static Configuration* getInstance();
    // Main thread only.
    static void destroyInstance();

    bool init();
    void gatherGPUInfo();
    // False when the context gave no extension string; else a substring test.
    bool checkForGLExtension(const std::string& searchName) const;

    int getMaxTextureSize() const { return _maxTextureSize; }
    int getMaxTextureUnits() const { return _maxTextureUnits; }
    bool supportsPVRTC() const { return _supportsPVRTC; }
    // ETC1 data is never kept on this platform, whatever the driver offers.
    bool supportsETC() const { return false; }
    bool supportsETC2() const { return _supportsETC2; }
    bool supportsS3TC() const { return _supportsS3TC; }
    bool supportsATITC() const { return _supportsATITC; }
    bool supportsNPOT() const { return _supportsNPOT; }
    bool supportsBGRA8888() const { return _supportsBGRA8888; }
    bool supportsDiscardFramebuffer() const { return _supportsDiscardFramebuffer; }
    bool supportsOESDepth24() const { return _supportsOESDepth24; }
    bool supportsOESPackedDepthStencil() const { return _supportsOESPackedDepthStencil; }
    bool supportsFloatTexture() const { return _supportsFloatTexture; }
    bool supportsStandardDerivatives() const { return _supportsStandardDerivatives; }
    // The off-screen target saves and restores vertex state itself instead.
    bool supportsSharedVertexArrays() const { return false; }

    // Main thread only (the map is not locked).
    const Value& getValue(const std::string& key, const Value& defaultValue = Value::Null) const;
    void setValue(const std::string& key, const Value& value);
    // Copies the "data" keys of a property list ({metadata: {format: 1}, data: {...}})
    // that the map does not hold yet.
    void loadConfigFile(const std::string& filename);
    // The description of the whole value map.
    std::string getInfo() const;

private:
    Configuration() = default;

    static std::atomic<Configuration*> s_sharedConfiguration;

    int _maxTextureSize = 0;
    int _maxTextureUnits = 0;
    bool _supportsPVRTC = false;
    bool _supportsETC1 = false;
    bool _supportsETC2 = false;
    bool _supportsS3TC = false;
    bool _supportsATITC = false;
    bool _supportsNPOT = false;
    bool _supportsBGRA8888 = false;
    bool _supportsDiscardFramebuffer = false;
    bool _supportsVertexArrayObject = false;
    bool _supportsOESMapBuffer = false;
    bool _supportsOESDepth24 = false;
    bool _supportsOESPackedDepthStencil = false;
    bool _supportsFloatTexture = false;
    bool _supportsStandardDerivatives = false;
    // A copy of GL's extension string: GL's own pointer dies with the context.
    bool _hasExtensionString = false;
    std::string _glExtensions;
    ValueMap _valueDict;
};

namespace configuration_testing {
// The GL queries gatherGPUInfo makes, replaceable so tests can stand in for a driver.
struct GLQueries {
    const char* (*getString)(uint32_t name);
    void (*getIntegerv)(uint32_t name, int32_t* data);
};
// Null restores the real GL calls.
void setGLQueries(const GLQueries* queries);
}  // namespace configuration_testing

}  // namespace orvel

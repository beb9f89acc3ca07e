// GPU configuration: one query pass over the GL context at creation. The
// instance is made on the main thread; image workers later only read flags.
#include "platform/Configuration.h"

#include "platform/FileUtils.h"
#include "platform/image/ImageCodec.h"

#include <GL/glew.h>

#include <vector>

namespace orvel {

// Captures what the GL context reports into typed members and a string-keyed value map, then
// serves both. The first getInstance builds the object, and init runs gatherGPUInfo before the
// pointer is published, so a thread that loads the pointer sees filled flags. The GL reads go
// through g_queries, which tests can swap. The map then grows through setValue, which overwrites,
// and loadConfigFile, which only fills gaps; neither touches the flag members.
std::atomic<Configuration*> Configuration::s_sharedConfiguration{nullptr};

namespace {

// GL_COMPRESSED_TEXTURE_FORMATS lists a few dozen entries; a wild count is a driver fault.
constexpr int32_t kMaxCompressedFormats = 4096;

const char* realGetString(uint32_t name) { return reinterpret_cast<const char*>(glGetString(GLenum(name))); }

void realGetIntegerv(uint32_t name, int32_t* data) { glGetIntegerv(GLenum(name), reinterpret_cast<GLint*>(data)); }

const configuration_testing::GLQueries kRealQueries{realGetString, realGetIntegerv};
// Never null: setGLQueries puts the real table back when given null, so callers use it without a
// check.
const configuration_testing::GLQueries* g_queries = &kRealQueries;

// A null answer from the driver becomes an empty string, since building a std::string from null is
// undefined.
std::string stringOf(uint32_t name) {
    const char* s = g_queries->getString(name);
    return s ? std::string(s) : std::string();
}

int32_t integerOf(uint32_t name) {
    // Starts at zero because a GL query that fails leaves its output untouched; the caller then
    // sees 0.
    int32_t value = 0;
    g_queries->getIntegerv(name, &value);
    return value;
}

}  // namespace

namespace configuration_testing {
// Only the pointer is kept, so the table must outlive its use. An instance that already exists
// keeps what it gathered.
void setGLQueries(const GLQueries* queries) { g_queries = queries ? queries : &kRealQueries; }
}  // namespace configuration_testing

Configuration* Configuration::getInstance() {
    Configuration* instance = s_sharedConfiguration.load(std::memory_order_acquire);
    if (instance) return instance;
    // Made on the main thread in practice; should a worker get here first, two
    // racing creators still end with one instance (the loser's is released).
    Configuration* created = new Configuration();
    // Must come before the exchange below: once the pointer is stored, other threads may read the
    // flags without a lock.
    created->init();
    // On failure the exchange writes the winner's pointer into instance, which is what the last
    // line returns.
    if (s_sharedConfiguration.compare_exchange_strong(instance, created, std::memory_order_acq_rel)) return created;
    created->release();
    return instance;
}

// Swapping in null first means a second call finds nothing to release, and a later getInstance
// builds a new object and queries GL again.
void Configuration::destroyInstance() {
    Configuration* instance = s_sharedConfiguration.exchange(nullptr);
    if (instance) instance->release();
}

bool Configuration::init() {
    gatherGPUInfo();
    _valueDict["compiled_with_profiler"] = Value(false);
    _valueDict["compiled_with_gl_state_cache"] = Value(true);
    _valueDict["build_type"] = Value("RELEASE");
    return true;
}

// Needs a current context. The extension string must be stored before the first
// checkForGLExtension call, as each of those searches the stored copy.
void Configuration::gatherGPUInfo() {
    _valueDict["gl.vendor"] = Value(stringOf(GL_VENDOR));
    _valueDict["gl.renderer"] = Value(stringOf(GL_RENDERER));
    _valueDict["gl.version"] = Value(stringOf(GL_VERSION));

    // A core-profile context answers null here; every extension check then yields false.
    const char* extensions = g_queries->getString(GL_EXTENSIONS);
    _hasExtensionString = extensions != nullptr;
    _glExtensions = extensions ? extensions : "";

    // Both ETC2 formats must be listed: one alone does not count.
    int32_t formatCount = integerOf(GL_NUM_COMPRESSED_TEXTURE_FORMATS);
    int etc2Entries = 0;
    // The count sizes the buffer the driver writes into, so zero, negative or oversized counts
    // skip the query and leave ETC2 unsupported.
    if (formatCount > 0 && formatCount <= kMaxCompressedFormats) {
        // Zero matches neither ETC2 constant, so a slot the driver leaves unwritten is not
        // counted.
        std::vector<int32_t> formats(size_t(formatCount), 0);
        g_queries->getIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, formats.data());
        for (int32_t format : formats) {
            if (format == GL_COMPRESSED_RGB8_ETC2 || format == GL_COMPRESSED_RGBA8_ETC2_EAC) ++etc2Entries;
        }
    }
    _supportsETC2 = etc2Entries > 1;
    _valueDict["gl.supports_ETC2"] = Value(_supportsETC2);

    _maxTextureSize = integerOf(GL_MAX_TEXTURE_SIZE);
    // Hands the limit to the image code, which therefore learns it only once this has run.
    imagecodec::setContextTextureLimit(_maxTextureSize);
    _valueDict["gl.max_texture_size"] = Value(_maxTextureSize);
    _maxTextureUnits = integerOf(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    _valueDict["gl.max_texture_units"] = Value(_maxTextureUnits);

    // Each flag is kept in its member and published under its key.
    auto publish = [this](bool& flag, bool value, const char* key) {
        flag = value;
        _valueDict[key] = Value(flag);
    };
    // The key shows what the driver lists, while supportsETC() answers false regardless, so the
    // two can differ.
    publish(_supportsETC1, checkForGLExtension("GL_OES_compressed_ETC1_RGB8_texture"), "gl.supports_ETC1");
    publish(_supportsS3TC, checkForGLExtension("GL_EXT_texture_compression_s3tc"), "gl.supports_S3TC");
    publish(_supportsATITC, checkForGLExtension("GL_AMD_compressed_ATC_texture"), "gl.supports_ATITC");
    publish(_supportsPVRTC, checkForGLExtension("GL_IMG_texture_compression_pvrtc"), "gl.supports_PVRTC");
    // Set without asking the driver: non-power-of-two textures are core in desktop GL since 2.0.
    publish(_supportsNPOT, true, "gl.supports_NPOT");
    publish(_supportsBGRA8888, checkForGLExtension("GL_IMG_texture_format_BGRA888"), "gl.supports_BGRA8888");
    publish(_supportsDiscardFramebuffer, checkForGLExtension("GL_EXT_discard_framebuffer"),
            "gl.supports_discard_framebuffer");
    publish(_supportsOESMapBuffer, checkForGLExtension("GL_OES_mapbuffer"), "gl.supports_OES_map_buffer");
    publish(_supportsOESDepth24, checkForGLExtension("GL_OES_depth24"), "gl.supports_OES_depth24");
    publish(_supportsOESPackedDepthStencil, checkForGLExtension("GL_OES_packed_depth_stencil"),
            "gl.supports_OES_packed_depth_stencil");
    // Kept in the member only; no key is published for it.
    _supportsStandardDerivatives = true;
    publish(_supportsFloatTexture, checkForGLExtension("GL_ARB_texture_float"), "gl.supports_float_texture");
    // The name has no vendor prefix, so the substring test accepts GL_ARB_vertex_array_object and
    // GL_APPLE_vertex_array_object alike.
    publish(_supportsVertexArrayObject, checkForGLExtension("vertex_array_object"), "gl.supports_vertex_array_object");
}

bool Configuration::checkForGLExtension(const std::string& searchName) const {
    return _hasExtensionString && _glExtensions.find(searchName) != std::string::npos;
}

// Returns a reference to the stored value or to defaultValue itself, so a temporary passed as
// default must not be used past the calling statement. A missing key is not inserted.
const Value& Configuration::getValue(const std::string& key, const Value& defaultValue) const {
    auto it = _valueDict.find(key);
    return it != _valueDict.end() ? it->second : defaultValue;
}

void Configuration::setValue(const std::string& key, const Value& value) { _valueDict[key] = value; }

// A file without both maps, or with a format other than 1, changes nothing. When two files carry
// the same key, the one loaded first wins.
void Configuration::loadConfigFile(const std::string& filename) {
    FileUtils* fileUtils = FileUtils::getInstance();
    if (!fileUtils) return;
    ValueMap dict = fileUtils->getValueMapFromFile(filename);
    auto metadata = dict.find("metadata");
    auto data = dict.find("data");
    // The types are checked before asValueMap is called on either entry.
    if (metadata == dict.end() || metadata->second.getType() != Value::Type::MAP || data == dict.end() ||
        data->second.getType() != Value::Type::MAP)
        return;
    const ValueMap& meta = metadata->second.asValueMap();
    auto format = meta.find("format");
    if (format == meta.end() || format->second.asInt() != 1) return;
    // Gathered and set values win over the file's.
    for (const auto& entry : data->second.asValueMap()) _valueDict.emplace(entry.first, entry.second);
}

// Covers set and loaded entries as well as the gathered ones, since all share one map.
std::string Configuration::getInfo() const { return Value(_valueDict).getDescription(); }

}  // namespace orvel

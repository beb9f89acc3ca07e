// Helpers of the Spine runtime tests: fixture files, a canonical text dump of
// skeleton data (the same for both readers when they agree), an extension that
// records what the runtime frees, and a texture loader that records its calls.
// Test thread only.
#pragma once

#include "editor-support/spine/spine.h"

#include <set>
#include <string>
#include <vector>

namespace spine_test {

// The folder of the Spine fixtures (tests/data/spine).
std::string fixtureDir();
std::string readFile(const std::string& path);

// Every data object and every timeline frame as sorted, stable text.
std::string dump(spine::SkeletonData& data);

// Keeps the default extension's behaviour and records every released address
// (the engine's dispose hook sees the same calls).
class RecordingExtension : public spine::DefaultSpineExtension {
public:
    void freeMemory(void* mem, const char* file, int line) override;
    std::set<void*> freed;
};

// Installs a RecordingExtension for the life of the object, then the previous one back.
class ScopedRecordingExtension {
public:
    ScopedRecordingExtension();
    ~ScopedRecordingExtension();
    RecordingExtension& get() { return _extension; }

private:
    RecordingExtension _extension;
    spine::SpineExtension* _previous;
};

struct FakeTexture {
    int width, height;
};

// Binds a FakeTexture of a chosen size to every page and records loads and unloads.
class RecordingTextureLoader : public spine::TextureLoader {
public:
    RecordingTextureLoader(int width, int height) : _width(width), _height(height) {}
    void load(spine::AtlasPage& page, const spine::String& path) override;
    void unload(void* texture) override;
    std::vector<std::string> loaded;
    int unloaded = 0;

private:
    int _width, _height;
};

// An atlas attachment loader whose configure hook records what it saw.
class RecordingAttachmentLoader : public spine::AtlasAttachmentLoader {
public:
    explicit RecordingAttachmentLoader(spine::Atlas* atlas) : spine::AtlasAttachmentLoader(atlas) {}
    void configureAttachment(spine::Attachment* attachment) override;
    std::vector<std::string> configured;  // "name:u0" (first UV when there is one)
};

// Attachments without an atlas: regions fill their own box, meshes keep region UVs.
class NoAtlasLoader : public spine::AttachmentLoader {
public:
    spine::RegionAttachment* newRegionAttachment(spine::Skin&, const spine::String& name,
                                                 const spine::String&) override;
    spine::MeshAttachment* newMeshAttachment(spine::Skin&, const spine::String& name, const spine::String&) override;
    spine::BoundingBoxAttachment* newBoundingBoxAttachment(spine::Skin&, const spine::String& name) override;
    spine::PathAttachment* newPathAttachment(spine::Skin&, const spine::String& name) override;
    spine::PointAttachment* newPointAttachment(spine::Skin&, const spine::String& name) override;
    spine::ClippingAttachment* newClippingAttachment(spine::Skin&, const spine::String& name) override;
};

// Skeleton data from JSON text without an atlas; fails the test when refused.
spine::SkeletonData* readJson(const std::string& json);

// Collects the runtime's log lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines;
};

}  // namespace spine_test

// libFuzzer target for the Spine runtime's three readers: the same bytes go to the
// atlas reader, the JSON skeleton reader and the binary skeleton reader. Whatever a
// reader accepts is then used the way a game would: skeleton, skins, every animation
// at several times, world vertices, clipping. Single thread.
#include "editor-support/spine/spine.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace spine;

namespace {

// Attachments without an atlas, so the skeleton readers get past region lookups.
class NoAtlasLoader : public AttachmentLoader {
public:
    RegionAttachment* newRegionAttachment(Skin&, const String& name, const String&) override {
        return new RegionAttachment(name);
    }
    MeshAttachment* newMeshAttachment(Skin&, const String& name, const String&) override {
        return new MeshAttachment(name);
    }
    BoundingBoxAttachment* newBoundingBoxAttachment(Skin&, const String& name) override {
        return new BoundingBoxAttachment(name);
    }
    PathAttachment* newPathAttachment(Skin&, const String& name) override { return new PathAttachment(name); }
    PointAttachment* newPointAttachment(Skin&, const String& name) override { return new PointAttachment(name); }
    ClippingAttachment* newClippingAttachment(Skin&, const String& name) override {
        return new ClippingAttachment(name);
    }
};

class SizedTextures : public TextureLoader {
public:
    void load(AtlasPage& page, const String&) override {
        page.setRendererObject(this);
        page.width = 512;
        page.height = 256;
    }
    void unload(void*) override {}
};

void quiet(const char*) {}

void exercise(SkeletonData& data) {
    Skeleton skeleton(&data);
    Vector<float> world;
    SkeletonClipping clipper;
    SkeletonBounds bounds;
    AnimationStateData stateData(&data);
    AnimationState state(&stateData);
    for (size_t s = 0; s <= data.getSkins().size(); ++s) {
        skeleton.setSkin(s < data.getSkins().size() ? data.getSkins()[s] : nullptr);
        skeleton.setToSetupPose();
        for (size_t a = 0; a < data.getAnimations().size() && a < 8; ++a) {
            Animation* animation = data.getAnimations()[a];
            state.setAnimation(0, animation, true);
            state.addAnimation(1, animation, false, 0);
            for (float t : {0.0f, 0.13f, 0.5f, 1.7f}) {
                state.update(t);
                state.apply(skeleton);
                animation->apply(skeleton, t - 0.1f, t, true, nullptr, 0.5f, MixBlend_Replace, MixDirection_Out);
                skeleton.updateWorldTransform();
            }
        }
        bounds.update(skeleton, true);
        for (size_t i = 0; i < skeleton.getDrawOrder().size(); ++i) {
            Slot& slot = *skeleton.getDrawOrder()[i];
            Attachment* attachment = slot.getAttachment();
            if (attachment && attachment->getRTTI().isExactly(RegionAttachment::rtti)) {
                static_cast<RegionAttachment*>(attachment)->computeWorldVertices(slot.getBone(), world, 0);
            } else if (attachment && attachment->getRTTI().isExactly(ClippingAttachment::rtti)) {
                clipper.clipStart(slot, static_cast<ClippingAttachment*>(attachment));
            } else if (attachment && attachment->getRTTI().isExactly(MeshAttachment::rtti)) {
                MeshAttachment* mesh = static_cast<MeshAttachment*>(attachment);
                size_t n = mesh->getWorldVerticesLength();
                mesh->computeWorldVertices(slot, 0, n, world, 0);
                Vector<float> uvs(mesh->getUVs());
                uvs.setSize(world.size(), 0);
                if (clipper.isClipping() && n > 0) clipper.clipTriangles(world, mesh->getTriangles(), uvs, 2);
            } else if (attachment && attachment->getRTTI().instanceOf(VertexAttachment::rtti)) {
                VertexAttachment* v = static_cast<VertexAttachment*>(attachment);
                v->computeWorldVertices(slot, 0, v->getWorldVerticesLength(), world, 0);
            }
            clipper.clipEnd(slot);
        }
        clipper.clipEnd();
    }
    state.clearTracks();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setLogHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    {
        SizedTextures textures;
        Atlas atlas(reinterpret_cast<const char*>(data), int(size), "dir", &textures);
        for (size_t i = 0; i < atlas.getRegions().size(); ++i) atlas.findRegion(atlas.getRegions()[i]->name);
    }
    NoAtlasLoader loader;
    {
        SkeletonJson json(&loader);
        SkeletonData* skeletonData = json.readSkeletonData(reinterpret_cast<const char*>(data), size);
        if (skeletonData) exercise(*skeletonData);
        delete skeletonData;
    }
    {
        SkeletonBinary binary(&loader);
        SkeletonData* skeletonData = binary.readSkeletonData(data, int(size));
        if (skeletonData) exercise(*skeletonData);
        delete skeletonData;
    }
    return 0;
}

// libFuzzer target for the Spine runtime's three readers and what games then do with a
// skeleton. Input: skeleton bytes alone (JSON or binary, attachments without an atlas;
// the same bytes also go to the atlas reader), or atlas text, the separator
// kSkeletonSeparator, then the skeleton (attachments made from that atlas). Whatever a
// reader accepts is played the way a game plays it: cross-fades and interrupted mixes,
// an additive layer, queued and empty animations, listeners that start animations from
// a completion and swap skins from a user event, skins and attachments changed between
// steps, and each step drawn and measured as the renderer does (inactive bones skipped,
// clipping ranges, world vertices, bounds). Choices come from a generator seeded by the
// input, so an input always plays the same way. Single thread.
#include "editor-support/spine/spine.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace spine;

namespace {

constexpr char kSkeletonSeparator[] = "\n--skeleton--\n";
constexpr size_t kMaxInput = 1u << 20;
constexpr size_t kMaxAnimations = 8;
constexpr int kStepsPerRound = 24;
// Listener calls that may start animations or swap skins, per input (the runtime's
// queue drains again after each: a budget keeps one input from running for ever).
constexpr int kListenerBudget = 64;
const float kSteps[] = {0.0f, 1.0f / 60, 0.05f, 0.3f, 1.1f};
const float kMixes[] = {0.0f, 0.1f, 0.25f, 0.6f};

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

// A small generator (xorshift) seeded from the input's bytes.
class Choices {
public:
    Choices(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; ++i) _state = (_state ^ data[i]) * 0x100000001B3ull;
        if (!_state) _state = 1;
    }
    uint32_t next(uint32_t bound) {
        _state ^= _state << 13;
        _state ^= _state >> 7;
        _state ^= _state << 17;
        return bound ? uint32_t(_state % bound) : 0;
    }
    template <typename T, size_t N>
    T pick(const T (&values)[N]) {
        return values[next(N)];
    }

private:
    uint64_t _state = 0xCBF29CE484222325ull;
};

// What the listener reaches: the skeleton, its data and the choices of this input.
struct Game {
    Skeleton* skeleton;
    SkeletonData* data;
    Choices* choices;
    int budget;
};
Game* g_game = nullptr;

Animation* animationAt(SkeletonData& data, uint32_t i) {
    size_t count = data.getAnimations().size();
    if (count > kMaxAnimations) count = kMaxAnimations;
    return count ? data.getAnimations()[i % count] : nullptr;
}

Skin* skinAt(SkeletonData& data, uint32_t i) {
    const size_t count = data.getSkins().size();
    return i % (count + 1) < count ? data.getSkins()[i % (count + 1)] : nullptr;
}

// Games start the next animation from a completion and react to user events.
void listener(AnimationState* state, EventType type, TrackEntry* entry, Event*) {
    Game* game = g_game;
    if (!game || !entry || game->budget <= 0) return;
    Choices& choices = *game->choices;
    const size_t track = entry->getTrackIndex();
    switch (type) {
        case EventType_Complete:
            --game->budget;
            if (Animation* next = animationAt(*game->data, choices.next(1000))) {
                if (choices.next(2)) {
                    state->setAnimation(track, next, choices.next(2) != 0);
                } else {
                    state->addAnimation(track, next, false, choices.pick(kMixes));
                }
            }
            break;
        case EventType_Event:
            --game->budget;
            game->skeleton->setSkin(skinAt(*game->data, choices.next(1000)));
            if (choices.next(4) == 0) state->setEmptyAnimation(track, choices.pick(kMixes));
            break;
        default: break;
    }
}

// The renderer's walk: slots on inactive bones skipped but ending clipping ranges,
// world vertices of regions and meshes, clipped with their texture coordinates.
void draw(Skeleton& skeleton, SkeletonClipping& clipper, Vector<float>& world, Vector<unsigned short>& quad) {
    for (size_t i = 0; i < skeleton.getDrawOrder().size(); ++i) {
        Slot& slot = *skeleton.getDrawOrder()[i];
        Attachment* attachment = slot.getAttachment();
        if (!attachment || !slot.hasActiveBones()) {
            clipper.clipEnd(slot);
            continue;
        }
        if (attachment->getRTTI().isExactly(RegionAttachment::rtti)) {
            auto* region = static_cast<RegionAttachment*>(attachment);
            region->computeWorldVertices(slot.getBone(), world, 0);
            if (clipper.isClipping() && region->getUVs().size() >= 8) {
                clipper.clipTriangles(world, quad, region->getUVs(), 2);
            }
        } else if (attachment->getRTTI().isExactly(ClippingAttachment::rtti)) {
            clipper.clipStart(slot, static_cast<ClippingAttachment*>(attachment));
            continue;
        } else if (attachment->getRTTI().isExactly(MeshAttachment::rtti)) {
            auto* mesh = static_cast<MeshAttachment*>(attachment);
            const size_t n = mesh->getWorldVerticesLength();
            mesh->computeWorldVertices(slot, 0, n, world, 0);
            Vector<float> uvs(mesh->getUVs());
            uvs.setSize(world.size(), 0);
            if (clipper.isClipping() && n > 0) clipper.clipTriangles(world, mesh->getTriangles(), uvs, 2);
        } else if (attachment->getRTTI().instanceOf(VertexAttachment::rtti)) {
            auto* vertices = static_cast<VertexAttachment*>(attachment);
            vertices->computeWorldVertices(slot, 0, vertices->getWorldVerticesLength(), world, 0);
        }
        clipper.clipEnd(slot);
    }
    clipper.clipEnd();
}

// Sets a slot an attachment another skin has for it, as games dress characters.
void dress(Skeleton& skeleton, SkeletonData& data, Choices& choices) {
    Skin* skin = skinAt(data, choices.next(1000));
    if (!skin || skin->getAttachments().isEmpty()) return;
    const Skin::Entry& entry = skin->getAttachments()[choices.next(uint32_t(skin->getAttachments().size()))];
    if (entry.slotIndex < skeleton.getSlots().size()) {
        skeleton.setAttachment(skeleton.getSlots()[entry.slotIndex]->getData().getName(), entry.name);
    }
}

void play(SkeletonData& data, Choices& choices) {
    Skeleton skeleton(&data);
    Vector<float> world;
    Vector<unsigned short> quad;  // a region's two triangles
    for (unsigned short i : {0, 1, 2, 2, 3, 0}) quad.add(i);
    SkeletonClipping clipper;
    SkeletonBounds bounds;
    Vector<Event*> events;
    AnimationStateData stateData(&data);
    stateData.setDefaultMix(choices.pick(kMixes));
    for (uint32_t i = 0; i < 4; ++i) {
        Animation* from = animationAt(data, choices.next(1000));
        Animation* to = animationAt(data, choices.next(1000));
        if (from && to) stateData.setMix(from, to, choices.pick(kMixes));
    }
    AnimationState state(&stateData);
    Game game{&skeleton, &data, &choices, kListenerBudget};
    g_game = &game;
    state.setListener(listener);

    for (size_t round = 0; round <= data.getSkins().size() && round < 4; ++round) {
        skeleton.setSkin(skinAt(data, uint32_t(round)));
        skeleton.setToSetupPose();
        if (Animation* base = animationAt(data, choices.next(1000))) state.setAnimation(0, base, true);
        if (Animation* layer = animationAt(data, choices.next(1000))) {
            // An additive layer over the base, half strength.
            TrackEntry* entry = state.setAnimation(1, layer, choices.next(2) != 0);
            entry->setMixBlend(MixBlend_Add);
            entry->setAlpha(0.5f);
        }
        for (int step = 0; step < kStepsPerRound; ++step) {
            switch (choices.next(9)) {
                case 0:  // a cross-fade, or one interrupting the mix in progress
                    if (Animation* next = animationAt(data, choices.next(1000))) state.setAnimation(0, next, false);
                    break;
                case 1:
                    if (Animation* next = animationAt(data, choices.next(1000))) {
                        state.addAnimation(choices.next(3), next, choices.next(2) != 0, choices.pick(kMixes));
                    }
                    break;
                case 2: state.addEmptyAnimation(choices.next(3), choices.pick(kMixes), choices.pick(kMixes)); break;
                case 3:  // a skin swapped mid-animation
                    skeleton.setSkin(skinAt(data, choices.next(1000)));
                    break;
                case 4: dress(skeleton, data, choices); break;
                case 5:
                    if (choices.next(4) == 0) state.setEmptyAnimations(choices.pick(kMixes));
                    break;
                case 6:  // an animation applied by hand over the state's pose
                    if (Animation* posed = animationAt(data, choices.next(1000))) {
                        const float time = choices.pick(kSteps) * float(step);
                        posed->apply(skeleton, time - 0.1f, time, choices.next(2) != 0, &events, 0.5f,
                                     MixBlend(choices.next(4)), MixDirection(choices.next(2)));
                        events.clear();
                    }
                    break;
                default: break;
            }
            state.update(choices.pick(kSteps));
            state.apply(skeleton);
            skeleton.updateWorldTransform();
            draw(skeleton, clipper, world, quad);
        }
        bounds.update(skeleton, true);
        bounds.aabbcontainsPoint(0, 0);
        bounds.containsPoint(1, 1);
        float x, y, width, height;
        skeleton.getBounds(x, y, width, height, world);
    }
    state.clearTracks();
    g_game = nullptr;
}

void readAndPlay(AttachmentLoader& loader, const uint8_t* data, size_t size) {
    {
        SkeletonJson json(&loader);
        SkeletonData* skeletonData = json.readSkeletonData(reinterpret_cast<const char*>(data), size);
        if (skeletonData) {
            Choices choices(data, size);
            play(*skeletonData, choices);
        }
        delete skeletonData;
    }
    {
        SkeletonBinary binary(&loader);
        SkeletonData* skeletonData = binary.readSkeletonData(data, int(size));
        if (skeletonData) {
            Choices choices(data, size);
            play(*skeletonData, choices);
        }
        delete skeletonData;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setLogHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const size_t separator = sizeof(kSkeletonSeparator) - 1;
    const void* found = memmem(data, size, kSkeletonSeparator, separator);
    SizedTextures textures;
    if (!found) {
        {
            Atlas atlas(reinterpret_cast<const char*>(data), int(size), "dir", &textures);
            for (size_t i = 0; i < atlas.getRegions().size(); ++i) atlas.findRegion(atlas.getRegions()[i]->name);
        }
        NoAtlasLoader loader;
        readAndPlay(loader, data, size);
        return 0;
    }
    // Atlas text, then the skeleton whose regions and meshes come from it.
    const size_t atlasSize = size_t(static_cast<const uint8_t*>(found) - data);
    Atlas atlas(reinterpret_cast<const char*>(data), int(atlasSize), "dir", &textures);
    AtlasAttachmentLoader loader(&atlas);
    readAndPlay(loader, data + atlasSize + separator, size - atlasSize - separator);
    return 0;
}

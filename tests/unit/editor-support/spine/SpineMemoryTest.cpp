// The runtime's memory seam: every block it allocates comes back through the
// extension, each object at its complete address (so the engine's dispose hook can
// detach script objects), including colours that script may hold, and renderer
// objects are disposed of exactly once.
#include "SpineTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace spine;

namespace {

// Tracks live blocks by address; records every release.
class LedgerExtension : public DefaultSpineExtension {
public:
    // Only successful allocations are recorded, so a null result never becomes a live entry. The
    // size kept with each address is not compared later; the checks use the address alone.
    void* allocate(size_t size, const char* file, int line) override {
        void* p = DefaultSpineExtension::allocate(size, file, line);
        if (p) live[p] = size;
        return p;
    }
    void* allocateZeroed(size_t size, const char* file, int line) override {
        void* p = DefaultSpineExtension::allocateZeroed(size, file, line);
        if (p) live[p] = size;
        return p;
    }
    // A moved block leaves live under its old address and enters under the new one, but the old
    // address does not go into freed, which lists explicit releases only. On failure the old entry
    // stays, because the old block is still allocated.
    void* reallocate(void* ptr, size_t size, const char* file, int line) override {
        void* p = DefaultSpineExtension::reallocate(ptr, size, file, line);
        if (p) {
            // Erase before inserting: when the block grows in place, ptr equals p, and the other
            // order would drop the entry just written.
            live.erase(ptr);
            live[p] = size;
        }
        return p;
    }
    // The address must match exactly. For a block starting at 0x1000, a release through a
    // base-class pointer to 0x1010 finds no entry and fails the expectation. Null is passed on
    // without being recorded.
    void freeMemory(void* mem, const char* file, int line) override {
        if (mem) {
            EXPECT_EQ(live.count(mem), 1u) << "released a block the runtime did not allocate";
            live.erase(mem);
            freed.insert(mem);
        }
        DefaultSpineExtension::freeMemory(mem, file, line);
    }
    std::map<void*, size_t> live;
    // Addresses stay here for the whole test, even if the allocator hands one out again, so an
    // address can be in both live and freed.
    std::set<void*> freed;
};

// Shared by both tests, so each one resets it before counting. The callback ignores its argument:
// it counts calls, not which object was disposed of.
int g_disposed = 0;
void countDispose(void*) { ++g_disposed; }

}  // namespace

TEST(SpineMemory, EveryBlockComesBackAtItsOwnAddress) {
    LedgerExtension ledger;
    SpineExtension* previous = SpineExtension::getInstance();
    SpineExtension::setInstance(&ledger);
    // Put back however the test ends: a failed assertion must not leave the process's
    // runtime allocating through this stack object.
    struct Restore {
        // Declared after the ledger and therefore destroyed before it, so the ledger is never the
        // installed extension once it is gone. On an early return the inner block's objects are
        // destroyed first, still through the ledger.
        SpineExtension* previous;
        ~Restore() { SpineExtension::setInstance(previous); }
    } restore{previous};
    // Bare addresses, compared as keys once their owners are gone and never dereferenced then.
    std::vector<void*> mustBeFreed;
    g_disposed = 0;
    {
        std::string atlasText = spine_test::readFile(spine_test::fixtureDir() + "/rig.atlas");
        std::string json = spine_test::readFile(spine_test::fixtureDir() + "/rig.json");
        std::string skel = spine_test::readFile(spine_test::fixtureDir() + "/rig.skel");
        std::unique_ptr<Atlas> atlas(new Atlas(atlasText.data(), int(atlasText.size()), "", nullptr, false));
        // The same rig is loaded from JSON and then from binary, so both readers' allocations meet
        // the same checks.
        for (int form = 0; form < 2; ++form) {
            std::unique_ptr<SkeletonData> data;
            if (form == 0) {
                SkeletonJson reader(atlas.get());
                data.reset(reader.readSkeletonData(json.c_str()));
            } else {
                SkeletonBinary reader(atlas.get());
                data.reset(
                    reader.readSkeletonData(reinterpret_cast<const unsigned char*>(skel.data()), int(skel.size())));
            }
            ASSERT_TRUE(data);
            // Declaration order matters from here: locals die in reverse, so the state goes before
            // its state data, the skeleton before the skeleton data, and each before what it was
            // built from.
            std::unique_ptr<Skeleton> skeleton(new Skeleton(data.get()));
            skeleton->setSkin("red");
            std::unique_ptr<AnimationStateData> stateData(new AnimationStateData(data.get()));
            // The 0.2 second mix spans about two of the 0.1 second steps that follow the switch to
            // walk, so the run covers entries that are mixed out and then released.
            stateData->setMix("idle", "walk", 0.2f);
            std::unique_ptr<AnimationState> state(new AnimationState(stateData.get()));
            state->setAnimation(0, "idle", true);
            for (int i = 0; i < 5; ++i) {
                state->update(0.1f);
                state->apply(*skeleton);
                skeleton->updateWorldTransform();
            }
            state->setAnimation(0, "walk", true);
            state->addAnimation(1, "idle", false, 0.1f);
            for (int i = 0; i < 20; ++i) {
                state->update(0.1f);
                state->apply(*skeleton);
                skeleton->updateWorldTransform();
            }
            SkeletonClipping clipper;
            SkeletonBounds bounds;
            bounds.update(*skeleton, true);
            for (size_t i = 0; i < skeleton->getDrawOrder().size(); ++i) {
                Slot* slot = skeleton->getDrawOrder()[i];
                if (slot->getAttachment() && slot->getAttachment()->getRTTI().isExactly(ClippingAttachment::rtti))
                    clipper.clipStart(*slot, static_cast<ClippingAttachment*>(slot->getAttachment()));
                // Called for every slot, since a clip ends only at its own end slot; the call
                // without a slot after the loop closes one that is still open.
                clipper.clipEnd(*slot);
            }
            clipper.clipEnd();

            // What script may hold: objects and the colours inside them.
            mustBeFreed.push_back(skeleton.get());
            // The ledger knows only the starts of blocks, so this passes only if the colour is a
            // block of its own and not a member stored inside the skeleton.
            mustBeFreed.push_back(&skeleton->getColor());
            for (size_t i = 0; i < skeleton->getBones().size(); ++i) mustBeFreed.push_back(skeleton->getBones()[i]);
            for (size_t i = 0; i < skeleton->getSlots().size(); ++i) {
                Slot* slot = skeleton->getSlots()[i];
                mustBeFreed.push_back(slot);
                mustBeFreed.push_back(&slot->getColor());
                mustBeFreed.push_back(&slot->getDarkColor());
                mustBeFreed.push_back(&slot->getData().getColor());
            }
            for (size_t i = 0; i < data->getSkins().size(); ++i) {
                const Vector<Skin::Entry>& entries = data->getSkins()[i]->getAttachments();
                for (size_t k = 0; k < entries.size(); ++k) {
                    Attachment* a = entries[k].attachment;
                    mustBeFreed.push_back(a);
                    if (a->getRTTI().isExactly(RegionAttachment::rtti)) {
                        auto* region = static_cast<RegionAttachment*>(a);
                        mustBeFreed.push_back(&region->getColor());
                        // Every region gets the same pointer, so an attachment listed by two skins
                        // disposes of nothing when it is set again. The disposals come when the
                        // skeleton data is destroyed at the end of the pass.
                        region->setRendererObject(&g_disposed, countDispose);
                    }
                }
            }
            for (size_t i = 0; i < data->getAnimations().size(); ++i) mustBeFreed.push_back(data->getAnimations()[i]);
            for (size_t i = 0; i < state->getTracks().size(); ++i) {
                // A track without a current entry is null. Entries reached only through another
                // entry are not listed here, but the check for an empty ledger still covers them.
                if (state->getTracks()[i]) mustBeFreed.push_back(state->getTracks()[i]);
            }
            mustBeFreed.push_back(data.get());
        }
        atlas.reset();
    }
    SpineExtension::setInstance(previous);  // before the checks, which allocate
    for (void* p : mustBeFreed) EXPECT_EQ(ledger.freed.count(p), 1u) << p;
    EXPECT_TRUE(ledger.live.empty()) << ledger.live.size() << " blocks never released";
    // Six region attachments per data (body, head, arm, hand and two capes), each disposed once.
    EXPECT_EQ(g_disposed, 12);
}

TEST(SpineMemory, RendererObjectDisposedOnReplaceAndDestroy) {
    g_disposed = 0;
    {
        // The inner block makes the destructor run before the last check: replacing a by b gives
        // 1, destroying the region while it holds b gives 2.
        RegionAttachment region("r");
        int a = 0, b = 0;
        region.setRendererObject(&a, countDispose);
        region.setRendererObject(&a, countDispose);  // the same: nothing to dispose
        EXPECT_EQ(g_disposed, 0);
        region.setRendererObject(&b, countDispose);
        EXPECT_EQ(g_disposed, 1);
    }
    EXPECT_EQ(g_disposed, 2);
}

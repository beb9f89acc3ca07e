// Shared steps of the skeleton readers. One thread at a time.
#include "editor-support/spine/SkeletonReaderSupport.h"

#include "editor-support/spine/AttachmentLoader.h"
#include "editor-support/spine/AttachmentTimeline.h"
#include "editor-support/spine/ColorTimeline.h"
#include "editor-support/spine/DeformTimeline.h"
#include "editor-support/spine/DrawOrderTimeline.h"
#include "editor-support/spine/EventTimeline.h"
#include "editor-support/spine/IkConstraintTimeline.h"
#include "editor-support/spine/MeshAttachment.h"
#include "editor-support/spine/PathConstraintMixTimeline.h"
#include "editor-support/spine/PathConstraintPositionTimeline.h"
#include "editor-support/spine/RotateTimeline.h"
#include "editor-support/spine/SkeletonData.h"
#include "editor-support/spine/Skin.h"
#include "editor-support/spine/TransformConstraintTimeline.h"
#include "editor-support/spine/TranslateTimeline.h"
#include "editor-support/spine/TwoColorTimeline.h"

#include <cstring>

namespace spine {
namespace reader {

namespace {
// Does the work around parsing that does not depend on the file format: ties linked meshes to
// their parents, turns draw-order offsets into a full order, sizes and completes deform keys, and
// finds an animation's length. The functions keep nothing between calls and work on what the
// caller passes in. Linked meshes can be resolved only once the skins hold the parent attachments,
// because parents are looked up there. Deform keys are sized and completed by the same test,
// whether the attachment has bones, so its bones must be set before either call.
const char* text(const String& s) { return s.buffer() ? s.buffer() : ""; }

// Key times sit at the start of each key, `entries` floats apart.
float lastTime(Vector<float>& frames, size_t entries) {
    // With 6 floats and 3 entries the last key starts at index 3. The size test covers an empty
    // list, where the unsigned subtraction would wrap.
    return frames.size() >= entries ? frames[frames.size() - entries] : 0;
}
}  // namespace

// Each round resolves the meshes whose parent is not waiting itself. If A names B, B names a plain
// mesh and A comes first, round one skips A and resolves B, and round two resolves A. On failure,
// links resolved before the error stay in place.
bool resolveLinkedMeshes(SkeletonData& data, Vector<LinkedMesh>& linkedMeshes, AttachmentLoader& loader,
                         String& error) {
    Vector<bool> done;
    done.setSize(linkedMeshes.size(), false);
    size_t remaining = linkedMeshes.size();
    // A linked mesh may name another linked mesh: resolve in rounds until nothing moves.
    while (remaining > 0) {
        size_t before = remaining;
        for (size_t i = 0; i < linkedMeshes.size(); ++i) {
            if (done[i]) continue;
            LinkedMesh& link = linkedMeshes[i];
            // A skin string without a buffer selects the default skin; if there is none, the error
            // below ends with an empty name.
            Skin* skin = link.skin.buffer() ? data.findSkin(link.skin) : data.getDefaultSkin();
            if (!skin) {
                error = "skin not found: ";
                error.append(text(link.skin));
                return false;
            }
            Attachment* parent = skin->getAttachment(link.slotIndex, link.parent);
            // The exact type test is what makes the static_cast below valid; other attachment
            // types are reported as a missing parent.
            if (!parent || !parent->getRTTI().isExactly(MeshAttachment::rtti)) {
                error = "parent mesh not found: ";
                error.append(text(link.parent));
                return false;
            }
            MeshAttachment* parentMesh = static_cast<MeshAttachment*>(parent);
            bool parentPending = false;
            for (size_t k = 0; k < linkedMeshes.size(); ++k) {
                // The mesh's own entry is left out, so a mesh that names itself reaches the
                // specific error below instead of being reported as a cycle.
                if (!done[k] && k != i && linkedMeshes[k].mesh == parentMesh) parentPending = true;
            }
            if (parentPending) continue;
            if (parentMesh == link.mesh) {
                error = "a linked mesh cannot be its own parent: ";
                error.append(text(link.parent));
                return false;
            }
            // Takes the parent's deform attachment, not the parent, so a chain of inheriting
            // meshes ends up sharing one. This needs the parent resolved first.
            // Slot::setAttachment compares these pointers to decide whether deform values survive.
            link.mesh->setDeformAttachment(link.inheritDeform ? parentMesh->getDeformAttachment() : link.mesh);
            // The geometry has to be in place before the UVs are computed, and the loader sees the
            // mesh only when both are done.
            link.mesh->setParentMesh(parentMesh);
            link.mesh->updateUVs();
            loader.configureAttachment(link.mesh);
            done[i] = true;
            --remaining;
        }
        // A round without progress means that each remaining mesh waits for another, as when A
        // names B and B names A. Without this test the loop would not end.
        if (remaining == before) {
            error = "linked meshes name each other in a cycle";
            return false;
        }
    }
    return true;
}

// Changes must come in ascending slot order. With 4 slots and one change, slot 0 by +2, order[2]
// becomes 0 and slots 1, 2 and 3 are unchanged; filling the free places gives 1, 2, 0, 3.
bool resolveDrawOrder(size_t slotCount, const Vector<DrawOrderChange>& changes, Vector<int>& order) {
    order.clear();
    // -1 marks a place that no slot has taken yet.
    if (!order.setSize(slotCount, -1)) return false;
    Vector<int> unchanged;
    size_t orig = 0;
    for (size_t i = 0; i < changes.size(); ++i) {
        const DrawOrderChange& change = changes[i];
        // orig is already past the last changed slot, so the final test refuses both unsorted and
        // repeated slots. The negative test must come before the casts.
        if (change.slotIndex < 0 || size_t(change.slotIndex) >= slotCount || size_t(change.slotIndex) < orig)
            return false;
        while (orig != size_t(change.slotIndex)) unchanged.add(int(orig++));
        // Added in long long so that a large offset cannot overflow int before the range check.
        long long target = (long long)orig + change.offset;
        if (target < 0 || size_t(target) >= slotCount || order[size_t(target)] != -1) return false;
        order[size_t(target)] = int(orig++);
    }
    while (orig < slotCount) unchanged.add(int(orig++));
    size_t u = unchanged.size();
    // Both lists are walked from the back, which keeps the unchanged slots in their setup order.
    // The decrement inside the condition lets the unsigned index reach 0 and stop.
    for (size_t i = slotCount; i-- > 0;) {
        if (order[i] != -1) continue;
        if (u == 0) return false;
        order[i] = unchanged[--u];
    }
    return u == 0;
}

// Weighted vertices take three floats per influence, of which two can deform: 12 floats give a
// length of 8. Unweighted vertices deform in full.
size_t deformLength(VertexAttachment& attachment) {
    size_t n = attachment.getVertices().size();
    return attachment.getBones().isEmpty() ? n : n / 3 * 2;
}

// A setup value of 10 and a key value of 2 give 12. Weighted keys stay offsets. Call it once per
// key, since a second call would add the setup again.
void finishDeformKey(VertexAttachment& attachment, Vector<float>& deform) {
    if (!attachment.getBones().isEmpty()) return;
    Vector<float>& setup = attachment.getVertices();
    for (size_t i = 0; i < deform.size() && i < setup.size(); ++i) deform[i] += setup[i];
}

bool isSupportedVersion(const String& version, bool binary) {
    // The trailing dot is part of the test, so "3.8" and "3.80.1" are both refused.
    if (!version.startsWith("3.8.")) return false;
    return !(binary && version == "3.8.75");
}

// Starts at 0, so an empty list gives 0. A timeline type not tested below adds nothing, so a new
// type needs its own branch.
float durationOf(Vector<Timeline*>& timelines) {
    float duration = 0;
    for (size_t i = 0; i < timelines.size(); ++i) {
        Timeline* t = timelines[i];
        const RTTI& r = t->getRTTI();
        float last = 0;
        // instanceOf also lets derived timelines in. They are read with the base's ENTRIES, so a
        // derived type must keep the same key layout.
        if (r.instanceOf(RotateTimeline::rtti)) {
            last = lastTime(static_cast<RotateTimeline*>(t)->getFrames(), RotateTimeline::ENTRIES);
        } else if (r.instanceOf(TranslateTimeline::rtti)) {
            last = lastTime(static_cast<TranslateTimeline*>(t)->getFrames(), TranslateTimeline::ENTRIES);
        } else if (r.isExactly(ColorTimeline::rtti)) {
            last = lastTime(static_cast<ColorTimeline*>(t)->getFrames(), ColorTimeline::ENTRIES);
        } else if (r.isExactly(TwoColorTimeline::rtti)) {
            last = lastTime(static_cast<TwoColorTimeline*>(t)->getFrames(), TwoColorTimeline::ENTRIES);
        } else if (r.isExactly(AttachmentTimeline::rtti)) {
            // The frames of this timeline hold nothing but times, hence a stride of 1; the same
            // goes for the deform, draw-order and event branches.
            last = lastTime(static_cast<AttachmentTimeline*>(t)->getFrames(), 1);
        } else if (r.isExactly(DeformTimeline::rtti)) {
            last = lastTime(static_cast<DeformTimeline*>(t)->getFrames(), 1);
        } else if (r.isExactly(DrawOrderTimeline::rtti)) {
            last = lastTime(static_cast<DrawOrderTimeline*>(t)->getFrames(), 1);
        } else if (r.isExactly(EventTimeline::rtti)) {
            last = lastTime(static_cast<EventTimeline*>(t)->getFrames(), 1);
        } else if (r.isExactly(IkConstraintTimeline::rtti)) {
            last = lastTime(static_cast<IkConstraintTimeline*>(t)->getFrames(), IkConstraintTimeline::ENTRIES);
        } else if (r.isExactly(TransformConstraintTimeline::rtti)) {
            last = lastTime(static_cast<TransformConstraintTimeline*>(t)->getFrames(),
                            TransformConstraintTimeline::ENTRIES);
        } else if (r.instanceOf(PathConstraintPositionTimeline::rtti)) {
            last = lastTime(static_cast<PathConstraintPositionTimeline*>(t)->getFrames(),
                            PathConstraintPositionTimeline::ENTRIES);
        } else if (r.isExactly(PathConstraintMixTimeline::rtti)) {
            last =
                lastTime(static_cast<PathConstraintMixTimeline*>(t)->getFrames(), PathConstraintMixTimeline::ENTRIES);
        }
        if (last > duration) duration = last;
    }
    return duration;
}

}  // namespace reader
}  // namespace spine

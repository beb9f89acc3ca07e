// What the JSON and binary skeleton readers share: linked meshes waiting for their
// parents, draw-order and deform key building, the version check. Internal to the
// runtime. One thread at a time.
#pragma once

#include "editor-support/spine/SpineString.h"
#include "editor-support/spine/Vector.h"

namespace spine {

class AttachmentLoader;
class MeshAttachment;
class SkeletonData;
class Timeline;
class VertexAttachment;

namespace reader {

struct LinkedMesh {
    MeshAttachment* mesh;
    String skin;  // none: the default skin
    size_t slotIndex;
    String parent;
    bool inheritDeform;
};

// Gives each linked mesh its parent's geometry and its own UVs, then configures it.
// Takes the meshes (adds them to no skin: they are there already). False with error set.
bool resolveLinkedMeshes(SkeletonData& data, Vector<LinkedMesh>& linkedMeshes, AttachmentLoader& loader, String& error);

// One draw-order change: the slot and how many places it moves from its setup index.
struct DrawOrderChange {
    int slotIndex;
    int offset;
};
// The setup index of the slot drawn i-th; false when the changes are not a permutation.
bool resolveDrawOrder(size_t slotCount, const Vector<DrawOrderChange>& changes, Vector<int>& order);

// Deform length of a key for the attachment (2 per influence when weighted).
size_t deformLength(VertexAttachment& attachment);
// Completes a key: unweighted keys hold absolute positions (setup added).
void finishDeformKey(VertexAttachment& attachment, Vector<float>& deform);

// 3.8 data only; the binary reader also refuses the withdrawn 3.8.75 build.
bool isSupportedVersion(const String& version, bool binary);

// The last key time of every timeline.
float durationOf(Vector<Timeline*>& timelines);

}  // namespace reader
}  // namespace spine

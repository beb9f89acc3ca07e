// The engine slot, atlas and region classes: vertex building from regions and
// meshes, y-up matrices, colour bytes and sprite frames. Main thread only.
#include "editor-support/dragonbones-integration/OVSlot.h"

#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBonesData.h"
#include "math/Rect.h"

namespace dragonBones {

// Turns a slot's current region or mesh into vertices, indices and matrices that a renderer can
// consume. updateFrame sizes the buffers and fills positions, texture coordinates and indices;
// updateMesh later rewrites positions alone, so it depends on a prior updateFrame for the same
// mesh. updateTransform or identityTransform sets the local matrix and marks the world matrix
// dirty, and updateWorldMatrix resolves it through the chain of parent slots. Regions take their
// page from the sprite frames that the atlas creates when a texture is bound, and without a frame
// no geometry is built.
const std::string kEventStart = "start";
const std::string kEventComplete = "complete";
const std::string kEventLoopComplete = "loopComplete";

namespace {
constexpr float kByteMax = 255.0f;
// Offsets in the binary layout are stored as 16-bit values; negative ones wrap.
constexpr int kOffsetWrap = 65536;
// Two triangles sharing the edge between vertices 1 and 2. The numbering assumes the order
// updateFrame writes: y = 0 left, y = 0 right, y = height left, y = height right.
constexpr uint16_t kQuadIndices[] = {0, 1, 2, 1, 3, 2};
constexpr int kQuadVertices = 4;

// Undoes the sign of a 16-bit read: -1 becomes 65535 and -32768 becomes 32768, while 0 to 32767
// pass unchanged. This lets an int16 array address float data beyond index 32767.
int wrapOffset(int16_t value) { return value < 0 ? value + kOffsetWrap : value; }

orvel::Color4B opaqueWhite() { return orvel::Color4B(255, 255, 255, 255); }
}  // namespace

// ---- texture data -------------------------------------------------------

OVTextureData::~OVTextureData() { OVTextureData::onClear(); }

// Runs from the constructor, on recycling and from the destructor. Dropping the frame here keeps a
// pooled region from holding on to a texture page.
void OVTextureData::onClear() {
    TextureData::onClear();
    spriteFrame.reset();
}

// ---- texture atlas data -------------------------------------------------

OVTextureAtlasData::~OVTextureAtlasData() { OVTextureAtlasData::onClear(); }

void OVTextureAtlasData::onClear() {
    TextureAtlasData::onClear();
    _renderTexture.reset();
}

// The concrete type matters: setRenderTexture and the slot cast regions to OVTextureData without a
// check, so the regions of this atlas must be created here.
TextureData* OVTextureAtlasData::createTexture() const { return BaseObject::borrowObject<OVTextureData>(); }

// Binding the page that is already bound returns at once, so regions added since then get no frame
// from that call. Binding a different page keeps the frames that exist; to move every region to a
// new page, bind null first and then the new page.
void OVTextureAtlasData::setRenderTexture(orvel::middleware::Texture2D* texture) {
    if (_renderTexture == texture) return;
    // The replaced page's reference goes now: it would otherwise stay held until
    // the atlas is cleared.
    _renderTexture.reset(texture);
    if (texture) {
        for (auto& entry : textures) {
            auto* data = static_cast<OVTextureData*>(entry.second);
            if (!data || data->spriteFrame) continue;
            const Rectangle& region = data->region;
            // The region's width and height are those of the area it covers on the page, while the
            // frame's rect takes the upright size. A rotated region of 30 by 50 therefore gives a
            // rect 50 wide and 30 high at the same x and y.
            const orvel::Rect rect = data->rotated ? orvel::Rect(region.x, region.y, region.height, region.width)
                                                   : orvel::Rect(region.x, region.y, region.width, region.height);
            auto* frame = orvel::middleware::SpriteFrame::createWithTexture(
                texture, rect, data->rotated, orvel::Vec2(0.0f, 0.0f), orvel::Size(rect.size.width, rect.size.height));
            // A region whose frame could not be created stays without one, and updateFrame then
            // skips it.
            if (!frame) continue;
            data->spriteFrame.reset(frame);
        }
    } else {
        for (auto& entry : textures) {
            auto* data = static_cast<OVTextureData*>(entry.second);
            if (data) data->spriteFrame.reset();
        }
    }
}

// ---- slot ---------------------------------------------------------------

OVSlot::~OVSlot() { disposeTriangles(); }

// Frees the buffers as well as resetting state, so a recycled slot starts with zero counts and
// updateMesh can't write into geometry of its previous use.
void OVSlot::onClear() {
    Slot::onClear();
    disposeTriangles();
    localMatrix.setIdentity();
    worldMatrix.setIdentity();
    worldMatDirty = true;
    color = orvel::Color4B();
}

// Sets the counts and reallocates when they grow past the current ones. The comparison is with the
// count in use, not with the allocated size: after shrinking from 10 to 4 vertices, a request for
// 8 allocates again. New arrays don't carry over old contents, so the caller must refill them.
// Both vertex arrays are replaced together and keep equal length.
void OVSlot::adjustTriangles(uint32_t newVertexCount, uint32_t newIndexCount) {
    // Widening to 64 bits keeps the comparison signed; comparing uint32_t with int32_t directly
    // would convert the count to unsigned.
    if (static_cast<int64_t>(newVertexCount) > vertexCount) {
        delete[] localVertices;
        delete[] worldVertices;
        localVertices = new OVVertex[newVertexCount];
        worldVertices = new OVVertex[newVertexCount];
    }
    vertexCount = static_cast<int32_t>(newVertexCount);
    if (static_cast<int64_t>(newIndexCount) > indexCount) {
        delete[] indices;
        indices = new uint16_t[newIndexCount];
    }
    indexCount = static_cast<int32_t>(newIndexCount);
}

// Nulling the pointers makes a repeated call harmless, which is needed because onClear and the
// destructor both come through here.
void OVSlot::disposeTriangles() {
    delete[] worldVertices;
    delete[] localVertices;
    delete[] indices;
    worldVertices = nullptr;
    localVertices = nullptr;
    indices = nullptr;
    vertexCount = 0;
    indexCount = 0;
}

orvel::middleware::Texture2D* OVSlot::getTexture() const {
    const auto* data = static_cast<const OVTextureData*>(_textureData);
    if (!data || !data->spriteFrame) return nullptr;
    return data->spriteFrame->getTexture();
}

// Rebuilds the geometry for the current display. The mesh path needs deform data and the mesh
// display to be the one shown; any other display with a region becomes a quad. An early return
// leaves the previous vertices, indices and counts in place.
void OVSlot::updateFrame() {
    const VerticesData* meshData = nullptr;
    if (_deformVertices && _display == _meshDisplay) meshData = _deformVertices->verticesData;
    const auto* textureData = static_cast<const OVTextureData*>(_textureData);
    if (_displayIndex < 0 || !_display || !textureData || !textureData->spriteFrame) return;
    orvel::middleware::Texture2D* texture = textureData->spriteFrame->getTexture();
    // The page size is the divisor for the texture coordinates below, so an empty page must be
    // ruled out first.
    if (!texture || texture->getPixelsWide() <= 0 || texture->getPixelsHigh() <= 0) return;
    const float W = static_cast<float>(texture->getPixelsWide());
    const float H = static_cast<float>(texture->getPixelsHigh());
    const Rectangle& R = textureData->region;

    if (meshData && meshData->data) {
        const std::vector<int16_t>& I = meshData->data->intArray;
        const std::vector<float>& F = meshData->data->floatArray;
        const unsigned o = meshData->offset;
        // The counts and the float offset sit before the index list, so this check must come
        // before they are read.
        if (o + BinaryOffset::MeshVertexIndices > I.size()) return;
        const int n = I[o + BinaryOffset::MeshVertexCount];
        const int t = I[o + BinaryOffset::MeshTriangleCount];
        // The float block holds 2n position values followed by 2n texture coordinates. With n = 4,
        // vertex 1 has its x at f + 2 and its u at f + 10.
        const int f = wrapOffset(I[o + BinaryOffset::MeshFloatOffset]);
        // Data that points past its arrays is left alone rather than read out of range.
        if (n < 0 || t < 0 || static_cast<size_t>(f) + 4u * n > F.size() ||
            o + BinaryOffset::MeshVertexIndices + 3u * t > I.size())
            return;
        adjustTriangles(n, 3 * t);
        for (int i = 0; i < n; ++i) {
            OVVertex& vertex = localVertices[i];
            const float u = F[f + 2 * n + 2 * i];
            const float v = F[f + 2 * n + 2 * i + 1];
            vertex.x = F[f + 2 * i];
            // Mesh data has y pointing down; the minus sign converts it, and updateMesh applies
            // the same sign.
            vertex.y = -F[f + 2 * i + 1];
            // A rotated region lies a quarter turn on the page, so u runs along the page's y and v
            // backwards along its x. For region (10, 20, 30, 50) on a 100 by 100 page, the mesh
            // corner (0, 0) maps to (0.4, 0.2) and (1, 0) maps to (0.4, 0.7).
            if (textureData->rotated) {
                vertex.u = (R.x + (1.0f - v) * R.width) / W;
                vertex.v = (R.y + u * R.height) / H;
            } else {
                vertex.u = (R.x + u * R.width) / W;
                vertex.v = (R.y + v * R.height) / H;
            }
            vertex.color = opaqueWhite();
        }
        for (int j = 0; j < 3 * t; ++j) {
            // The cast restores indices above 32767, which are negative as int16: -32768 becomes
            // 32768.
            indices[j] = static_cast<uint16_t>(I[o + BinaryOffset::MeshVertexIndices + j]);
        }
        // Weighted vertices get their positions from bone matrices in updateMesh, so the slot's
        // own transform must not be applied on top.
        if (meshData->weight) identityTransform();
    } else {
        adjustTriangles(kQuadVertices, sizeof(kQuadIndices) / sizeof(kQuadIndices[0]));
        // For region (10, 20, 30, 50) on a 100 by 200 page this gives left 0.1, right 0.4, top 0.1
        // and bottom 0.35. The row at y = 0 takes the bottom edge because local y points up while
        // page y points down.
        const float left = R.x / W, right = (R.x + R.width) / W;
        const float top = R.y / H, bottom = (R.y + R.height) / H;
        const float xs[] = {0.0f, R.width, 0.0f, R.width};
        const float ys[] = {0.0f, 0.0f, R.height, R.height};
        const float us[] = {left, right, left, right};
        const float vs[] = {bottom, bottom, top, top};
        for (int i = 0; i < kQuadVertices; ++i) {
            localVertices[i].x = xs[i];
            localVertices[i].y = ys[i];
            localVertices[i].u = us[i];
            localVertices[i].v = vs[i];
        }
        for (size_t j = 0; j < sizeof(kQuadIndices) / sizeof(kQuadIndices[0]); ++j) indices[j] = kQuadIndices[j];
    }
    // Gives the world copy its texture coordinates and starting positions. updateMesh changes
    // localVertices alone, so the two can differ afterwards.
    for (int i = 0; i < vertexCount; ++i) worldVertices[i] = localVertices[i];
    _visibleDirty = true;
    _blendModeDirty = true;
    _colorDirty = true;
}

// Recomputes mesh positions from bones or deform offsets; texture coordinates and indices stay as
// updateFrame left them.
void OVSlot::updateMesh() {
    if (!_deformVertices || !_deformVertices->verticesData || !_armature) return;
    const VerticesData* meshData = _deformVertices->verticesData;
    if (!meshData->data || !_textureData) return;
    const float scale = _armature->getArmatureData() ? _armature->getArmatureData()->scale : 1.0f;
    const std::vector<int16_t>& I = meshData->data->intArray;
    const std::vector<float>& F = meshData->data->floatArray;
    const std::vector<float>& D = _deformVertices->vertices;
    const std::vector<Bone*>& B = _deformVertices->bones;
    const unsigned o = meshData->offset;
    if (o + BinaryOffset::MeshVertexIndices > I.size()) return;
    const int n = I[o + BinaryOffset::MeshVertexCount];
    // updateFrame must already have sized the buffer for this mesh, otherwise the writes below
    // would run past it.
    if (n < 0 || n > vertexCount) return;

    if (meshData->weight) {
        const unsigned w = meshData->weight->offset;
        if (w + BinaryOffset::WeigthBoneIndices > I.size()) return;
        // Three cursors move at different rates: v through floats in threes (weight, x, y), k
        // through the per-vertex bone lists that follow the table of B.size() bones, and d through
        // deform offsets in pairs.
        size_t v = wrapOffset(I[w + BinaryOffset::WeigthFloatOffset]);
        size_t k = w + BinaryOffset::WeigthBoneIndices + B.size();
        size_t d = 0;
        for (int i = 0; i < n; ++i) {
            if (k >= I.size()) return;
            const int count = I[k++];
            float x = 0.0f, y = 0.0f;
            for (int j = 0; j < count; ++j) {
                if (k >= I.size()) return;
                const int boneIndex = I[k++];
                const Bone* bone = boneIndex >= 0 && static_cast<size_t>(boneIndex) < B.size() ? B[boneIndex] : nullptr;
                if (!bone) continue;
                if (v + 3 > F.size()) return;
                const float weight = F[v];
                // The scale applies to the stored position but not to the deform offset added
                // next, so offsets are already in scaled units. The unweighted path below does the
                // same.
                float lx = F[v + 1] * scale;
                float ly = F[v + 2] * scale;
                v += 3;
                if (!D.empty() && d + 1 < D.size()) {
                    lx += D[d];
                    ly += D[d + 1];
                    d += 2;
                }
                const Matrix& m = bone->globalTransformMatrix;
                // Each bone moves its own version of the point and the results are summed by
                // weight: x values 10 and 20 with weights 0.75 and 0.25 give 12.5. The weights are
                // not normalised here.
                x += (m.a * lx + m.c * ly + m.tx) * weight;
                y += (m.b * lx + m.d * ly + m.ty) * weight;
            }
            localVertices[i].x = x;
            localVertices[i].y = -y;
        }
        identityTransform();
        return;
    }
    // Without offsets an unweighted mesh keeps the positions from updateFrame.
    if (D.empty()) return;
    const int f = wrapOffset(I[o + BinaryOffset::MeshFloatOffset]);
    if (static_cast<size_t>(f) + 2u * n > F.size() || D.size() < 2u * n) return;
    for (int i = 0; i < n; ++i) {
        // A stored x of 10 with scale 0.5 and offset 2 gives 7.
        localVertices[i].x = F[f + 2 * i] * scale + D[2 * i];
        localVertices[i].y = -(F[f + 2 * i + 1] * scale + D[2 * i + 1]);
    }
}

// Negating c and d cancels the minus sign put on mesh y, since -d times -y equals d times y. The
// result is local to the slot's armature; updateWorldMatrix adds the outer ones.
void OVSlot::updateTransform() {
    const Matrix& g = globalTransformMatrix;
    localMatrix.m[0] = g.a;
    localMatrix.m[1] = g.b;
    localMatrix.m[4] = -g.c;
    localMatrix.m[5] = -g.d;
    // A child armature's slots use this matrix as their parent, so it carries the plain position
    // without a region pivot.
    if (_childArmature) {
        localMatrix.m[12] = g.tx;
        localMatrix.m[13] = g.ty;
    } else {
        // Shifts the origin so that the local point (_pivotX, _pivotY) lands exactly on (tx, ty).
        // With a = 1, c = 0, pivot x 16 and tx 100, the entry is 84, and a vertex at x = 16 ends
        // at 100.
        localMatrix.m[12] = g.tx - (g.a * _pivotX - g.c * _pivotY);
        localMatrix.m[13] = g.ty - (g.b * _pivotX - g.d * _pivotY);
    }
    worldMatDirty = true;
}

// Equals updateTransform for an identity matrix and zero pivot, which is why the y entry is -1 and
// not 1: it still has to cancel the sign on vertex y.
void OVSlot::identityTransform() {
    localMatrix.m[0] = 1.0f;
    localMatrix.m[1] = 0.0f;
    localMatrix.m[4] = -0.0f;
    localMatrix.m[5] = -1.0f;
    localMatrix.m[12] = 0.0f;
    localMatrix.m[13] = 0.0f;
    worldMatDirty = true;
}

void OVSlot::updateVisible() { _visible = _parent ? _parent->getVisible() : _visible; }

// Pushes the mode down through nested child armatures, overwriting the mode of each slot there. A
// slot without a child armature ends the recursion.
void OVSlot::updateBlendMode() {
    if (!_childArmature) return;
    for (Slot* slot : _childArmature->getSlots()) {
        slot->_blendMode = _blendMode;
        slot->updateBlendMode();
    }
}

void OVSlot::_updateColor() {
    // Truncates rather than rounds, so 0.5 gives 127 and 1 gives 255. Converting through int keeps
    // a value above the byte range well defined: 1.5 gives 382, stored as 126.
    auto toByte = [](float multiplier) { return static_cast<uint8_t>(static_cast<int>(multiplier * kByteMax)); };
    color.r = toByte(_colorTransform.redMultiplier);
    color.g = toByte(_colorTransform.greenMultiplier);
    color.b = toByte(_colorTransform.blueMultiplier);
    color.a = toByte(_colorTransform.alphaMultiplier);
}

// The parent's world matrix must be current before this runs; updateWorldMatrix sees to that
// order.
void OVSlot::computeWorldMatrix() {
    Slot* parentSlot = _armature ? _armature->getParent() : nullptr;
    if (parentSlot) {
        orvel::Mat4::multiply(static_cast<OVSlot*>(parentSlot)->worldMatrix, localMatrix, &worldMatrix);
    } else {
        worldMatrix = localMatrix;
    }
}

// The parent is resolved before the dirty flag is read, because recomputing the parent sets the
// flag on this slot. Testing the flag first would miss a moved parent when this slot's own local
// matrix had not changed.
void OVSlot::updateWorldMatrix() {
    if (!_armature) return;
    Slot* parentSlot = _armature->getParent();
    if (parentSlot) static_cast<OVSlot*>(parentSlot)->updateWorldMatrix();
    if (worldMatDirty) {
        computeWorldMatrix();
        worldMatDirty = false;
        // Marking the direct child slots is enough: deeper ones are marked in turn when these are
        // recomputed.
        if (_childArmature) {
            for (Slot* slot : _childArmature->getSlots()) static_cast<OVSlot*>(slot)->worldMatDirty = true;
        }
    }
}

}  // namespace dragonBones

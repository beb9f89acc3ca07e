// The graphics device: pending and committed pipeline state, the field-by-field commit
// that keeps redundant GL calls out, the uniform store, clears and frame buffers.
// Main thread only.
#include "renderer/device/DeviceGraphics.h"

#include "base/Log.h"
#include "base/MainThread.h"
#include "math/Mat4.h"
#include "renderer/device/FrameBuffer.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/GLStateCache.h"
#include "renderer/device/IndexBuffer.h"
#include "renderer/device/Program.h"
#include "renderer/device/RenderTarget.h"
#include "renderer/device/ResourceEnums.h"
#include "renderer/device/StateEnums.h"
#include "renderer/device/Texture.h"
#include "renderer/device/Texture2D.h"
#include "renderer/device/VertexBuffer.h"
#include "renderer/device/VertexFormat.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace orvel {
namespace renderer {

namespace {

// The state values reach GL as they are.
static_assert(blend::kZero == GL_ZERO && blend::kOne == GL_ONE && blend::kSrcColor == GL_SRC_COLOR &&
              blend::kOneMinusSrcColor == GL_ONE_MINUS_SRC_COLOR && blend::kSrcAlpha == GL_SRC_ALPHA &&
              blend::kOneMinusSrcAlpha == GL_ONE_MINUS_SRC_ALPHA && blend::kDstAlpha == GL_DST_ALPHA &&
              blend::kOneMinusDstAlpha == GL_ONE_MINUS_DST_ALPHA && blend::kDstColor == GL_DST_COLOR &&
              blend::kOneMinusDstColor == GL_ONE_MINUS_DST_COLOR && blend::kSrcAlphaSaturate == GL_SRC_ALPHA_SATURATE &&
              blend::kConstantColor == GL_CONSTANT_COLOR &&
              blend::kOneMinusConstantColor == GL_ONE_MINUS_CONSTANT_COLOR &&
              blend::kConstantAlpha == GL_CONSTANT_ALPHA &&
              blend::kOneMinusConstantAlpha == GL_ONE_MINUS_CONSTANT_ALPHA);
static_assert(blend::kFuncAdd == GL_FUNC_ADD && blend::kFuncSubtract == GL_FUNC_SUBTRACT &&
              blend::kFuncReverseSubtract == GL_FUNC_REVERSE_SUBTRACT);
static_assert(compare::kNever == GL_NEVER && compare::kLess == GL_LESS && compare::kEqual == GL_EQUAL &&
              compare::kLessEqual == GL_LEQUAL && compare::kGreater == GL_GREATER &&
              compare::kNotEqual == GL_NOTEQUAL && compare::kGreaterEqual == GL_GEQUAL &&
              compare::kAlways == GL_ALWAYS);
static_assert(stencil::kZero == GL_ZERO && stencil::kKeep == GL_KEEP && stencil::kReplace == GL_REPLACE &&
              stencil::kIncr == GL_INCR && stencil::kDecr == GL_DECR && stencil::kInvert == GL_INVERT &&
              stencil::kIncrWrap == GL_INCR_WRAP && stencil::kDecrWrap == GL_DECR_WRAP);
static_assert(cull::kFront == GL_FRONT && cull::kBack == GL_BACK && cull::kFrontAndBack == GL_FRONT_AND_BACK);
// So do the buffer and texture values.
static_assert(usage::kStaticDraw == GL_STATIC_DRAW && usage::kDynamicDraw == GL_DYNAMIC_DRAW &&
              usage::kStreamDraw == GL_STREAM_DRAW);
static_assert(indexType::kUint8 == GL_UNSIGNED_BYTE && indexType::kUint16 == GL_UNSIGNED_SHORT &&
              indexType::kUint32 == GL_UNSIGNED_INT);
static_assert(filter::kNearest == GL_NEAREST && filter::kLinear == GL_LINEAR &&
              filter::kNearestMipmapNearest == GL_NEAREST_MIPMAP_NEAREST &&
              filter::kLinearMipmapNearest == GL_LINEAR_MIPMAP_NEAREST &&
              filter::kNearestMipmapLinear == GL_NEAREST_MIPMAP_LINEAR &&
              filter::kLinearMipmapLinear == GL_LINEAR_MIPMAP_LINEAR);
static_assert(wrap::kRepeat == GL_REPEAT && wrap::kClampToEdge == GL_CLAMP_TO_EDGE &&
              wrap::kMirroredRepeat == GL_MIRRORED_REPEAT);
static_assert(pixel::kAlpha == GL_ALPHA && pixel::kRgb == GL_RGB && pixel::kRgba == GL_RGBA &&
              pixel::kLuminance == GL_LUMINANCE && pixel::kLuminanceAlpha == GL_LUMINANCE_ALPHA &&
              pixel::kRgba4 == GL_RGBA4 && pixel::kDepthComponent16 == GL_DEPTH_COMPONENT16 &&
              pixel::kUnsignedByte == GL_UNSIGNED_BYTE);

// Eight bits, the width StencilState assumes for its ref and masks.
constexpr GLuint kAllStencilBits = 0xFF;
constexpr char kDeviceCaps[] =
    "D/renderer (616): Device caps: maxVextexTextures: %d, maxFragUniforms: %d, maxTextureUints: %d, "
    "maxVertexAttributes: %d, maxDrawBuffers: %d, maxColorAttatchments: %d\n";
// The %zu in these messages is why callers cast the 32-bit uniform hash to size_t before logging
// it; passing the narrower type through varargs would be undefined.
constexpr char kTextureSlotExceed[] = "W/renderer (342): Can not set texture %zu at stage %d, max texture exceed: %d\n";
constexpr char kTextureArrayExceed[] = "W/renderer (356): Can not set %d textures for %zu, max texture exceed: %d\n";
constexpr char kProgramNotLinked[] = "W/renderer (396): Failed to use program: has not linked yet.\n";
constexpr char kNoVertexBuffer[] =
    "W/renderer (1002): VertexBuffer not assigned, please call setVertexBuffer before every draw.\n";
constexpr char kNoVertexAttribute[] = "W/renderer (1046): Can not find vertex attribute: %s\n";
constexpr char kFramebufferStatus[] = "E/renderer (117): Framebuffer status error: 0x%x\n";
// Refusals of input that would make GL read memory it must not.
constexpr char kNoProgram[] = "W/renderer: Draw refused: no program set, please call setProgram before every draw.\n";
constexpr char kDestroyedVertexBuffer[] = "W/renderer: Draw refused: the vertex buffer of stream %d is destroyed.\n";
constexpr char kDestroyedIndexBuffer[] = "W/renderer: Draw refused: the index buffer is destroyed.\n";
constexpr char kBadStream[] = "W/renderer: Can not set vertex buffer at stream %d, streams are 0 to %d\n";
constexpr char kBadStartVertex[] = "W/renderer: Can not set vertex buffer at stream %d with start vertex %d\n";
constexpr char kBadTextureSlots[] = "W/renderer: Can not set %zu textures for %zu with %zu slots\n";
constexpr char kBadTextureSlot[] = "W/renderer: Can not set textures for %zu at stage %d, max texture exceed: %d\n";
constexpr char kBadUniformValue[] = "W/renderer: Can not store uniform %zu: %zu bytes at %p\n";
constexpr char kEmptyColorTarget[] = "W/renderer: Frame buffer colour target %zu is empty; detached\n";

DeviceGraphics* instance = nullptr;

// Uniform values larger than this cannot be described to GL anyway.
constexpr size_t kMaxUniformBytes = INT32_MAX;

// Starting from 0 gives a defined result for a name GL rejects, since glGetIntegerv then leaves
// the variable alone.
GLint getInteger(GLenum name) {
    GLint value = 0;
    gl::fn.GetIntegerv(name, &value);
    return value;
}

// Red sits in the top byte and alpha in the lowest, as setBlendColor packs them. 0xFF800040 gives
// red 255/255 = 1, green 128/255 = about 0.502, blue 0 and alpha 64/255 = about 0.251.
void applyBlendColorToGL(uint32_t rgba) {
    gl::fn.BlendColor(static_cast<float>((rgba >> 24) & 0xFF) / 255.0f,
                      static_cast<float>((rgba >> 16) & 0xFF) / 255.0f, static_cast<float>((rgba >> 8) & 0xFF) / 255.0f,
                      static_cast<float>(rgba & 0xFF) / 255.0f);
}

// Sends the whole blend setup without comparing. commitBlendStates needs this when blending is
// turned on or the separation changes, because the committed record does not then tell what GL
// holds field by field. Without separation the colour factors and equation serve alpha too.
void applyAllBlend(const State& n) {
    if (n.blendSeparation) {
        gl::fn.BlendFuncSeparate(n.blendSrc, n.blendDst, n.blendSrcAlpha, n.blendDstAlpha);
        gl::fn.BlendEquationSeparate(n.blendEq, n.blendAlphaEq);
    } else {
        gl::fn.BlendFunc(n.blendSrc, n.blendDst);
        gl::fn.BlendEquation(n.blendEq);
    }
}

// Like applyAllBlend, for the stencil. Without separation the front fields alone are sent and GL
// applies them to both faces, so the back fields have no effect in that mode.
void applyAllStencil(const State& n) {
    if (n.stencilSeparation) {
        gl::fn.StencilFuncSeparate(GL_FRONT, n.stencilFuncFront, n.stencilRefFront, n.stencilMaskFront);
        gl::fn.StencilMaskSeparate(GL_FRONT, n.stencilWriteMaskFront);
        gl::fn.StencilOpSeparate(GL_FRONT, n.stencilFailOpFront, n.stencilZFailOpFront, n.stencilZPassOpFront);
        gl::fn.StencilFuncSeparate(GL_BACK, n.stencilFuncBack, n.stencilRefBack, n.stencilMaskBack);
        gl::fn.StencilMaskSeparate(GL_BACK, n.stencilWriteMaskBack);
        gl::fn.StencilOpSeparate(GL_BACK, n.stencilFailOpBack, n.stencilZFailOpBack, n.stencilZPassOpBack);
    } else {
        gl::fn.StencilFunc(n.stencilFuncFront, n.stencilRefFront, n.stencilMaskFront);
        gl::fn.StencilMask(n.stencilWriteMaskFront);
        gl::fn.StencilOp(n.stencilFailOpFront, n.stencilZFailOpFront, n.stencilZPassOpFront);
    }
}

// target must not be null: the cast would just fail and the other branch would call through it. A
// Texture2D is attached at mip level 0, and every other render target is taken for a renderbuffer.
void attachTarget(GLenum attachment, RenderTarget* target) {
    if (dynamic_cast<Texture2D*>(target)) {
        gl::fn.FramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, target->getHandle(), 0);
    } else {
        gl::fn.FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, target->getHandle());
    }
}

}  // namespace

// Creates the device on first use, and the constructor already talks to GL, so the context must be
// current and the GL functions loaded by then. Returns null when the device object cannot be
// allocated.
DeviceGraphics* DeviceGraphics::getInstance() {
    ORVEL_ASSERT_MAIN_THREAD("DeviceGraphics::getInstance");
    if (!instance) instance = new (std::nothrow) DeviceGraphics();
    return instance;
}

DeviceGraphics::DeviceGraphics() {
    _caps.maxVertexTextures = getInteger(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS);
    _caps.maxVertexAttributes = getInteger(GL_MAX_VERTEX_ATTRIBS);
    // GL counts single float components, while this limit is in four-component vectors: 4096
    // components become 1024.
    _caps.maxFragUniforms = getInteger(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS) / 4;
    _caps.maxTextureUnits = getInteger(GL_MAX_TEXTURE_IMAGE_UNITS);
    _caps.maxColorAttachments = getInteger(GL_MAX_COLOR_ATTACHMENTS);
    _caps.maxDrawBuffers = getInteger(GL_MAX_DRAW_BUFFERS);
    printDebugLog(kDeviceCaps, _caps.maxVertexTextures, _caps.maxFragUniforms, _caps.maxTextureUnits,
                  _caps.maxVertexAttributes, _caps.maxDrawBuffers, _caps.maxColorAttachments);
    // Both limits are later cast to size_t, where a negative number would turn into a huge one.
    // With 0, the range checks in setVertexBuffer and setTexture refuse everything instead.
    if (_caps.maxVertexAttributes < 0) _caps.maxVertexAttributes = 0;
    if (_caps.maxTextureUnits < 0) _caps.maxTextureUnits = 0;

    // GL as a reset State describes it.
    gl::fn.Disable(GL_BLEND);
    // These calls must agree with the defaults of State. Later commits compare with _currentState
    // and skip what looks equal, so a default changed on one side alone would leave GL in the
    // wrong state until some draw sets that field differently.
    gl::fn.BlendFunc(GL_ONE, GL_ZERO);
    gl::fn.BlendEquation(GL_FUNC_ADD);
    gl::fn.BlendColor(1, 1, 1, 1);
    gl::fn.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl::fn.Enable(GL_CULL_FACE);
    gl::fn.CullFace(GL_BACK);
    gl::fn.Disable(GL_DEPTH_TEST);
    gl::fn.DepthFunc(GL_LESS);
    gl::fn.DepthMask(GL_FALSE);
    gl::fn.Disable(GL_POLYGON_OFFSET_FILL);
    gl::fn.DepthRange(0, 1);
    gl::fn.Disable(GL_STENCIL_TEST);
    gl::fn.StencilFunc(GL_ALWAYS, 0, 0xFF);
    gl::fn.StencilMask(0xFF);
    gl::fn.StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    gl::fn.ClearDepth(1);
    gl::fn.ClearColor(0, 0, 0, 0);
    gl::fn.ClearStencil(0);
    gl::fn.Disable(GL_SCISSOR_TEST);

    _currentState = new State();
    _nextState = new State();
    // Both records need the same number of texture slots, because finishDraw swaps them and each
    // serves in turn as the pending one.
    _currentState->setTextureUnitCount(static_cast<size_t>(_caps.maxTextureUnits) + 1);
    _nextState->setTextureUnitCount(static_cast<size_t>(_caps.maxTextureUnits) + 1);

    // Whatever is bound now becomes the default target, which need not be object 0 on every
    // platform. The device must therefore be created while the window's own frame buffer is bound.
    _defaultFrameBuffer = static_cast<uint32_t>(getInteger(GL_FRAMEBUFFER_BINDING));
}

DeviceGraphics::~DeviceGraphics() {
    delete _nextState;
    delete _currentState;
}

// --- Pending state ---

void DeviceGraphics::enableBlend() { _nextState->blend = true; }
// The enable calls only switch things on. draw resets the pending record whether it succeeds or
// refuses, so a caller has to enable what it needs again before each draw.
void DeviceGraphics::enableDepthTest() { _nextState->depthTest = true; }
// Depth writing without the depth test is allowed here; commitDepthStates then turns the test on
// with a function that always passes.
void DeviceGraphics::enableDepthWrite() { _nextState->depthWrite = true; }
void DeviceGraphics::enableStencilTest() { _nextState->stencilTest = true; }

// (1, 2, 3, 4) becomes 0x01020304, the layout applyBlendColorToGL unpacks. The casts come before
// the shifts because a uint8_t would be promoted to int, and shifting a large red by 24 would run
// into its sign bit.
void DeviceGraphics::setBlendColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    _nextState->blendColor =
        (static_cast<uint32_t>(r) << 24) | (static_cast<uint32_t>(g) << 16) | (static_cast<uint32_t>(b) << 8) | a;
}

void DeviceGraphics::setBlendColor(uint32_t rgba) { _nextState->blendColor = rgba; }

// One separation flag covers both factors and equations, so the last blend setter called decides
// for both. Calling this after setBlendFuncSeparate makes the draw ignore the separate alpha
// factors.
void DeviceGraphics::setBlendEquation(uint16_t mode) {
    _nextState->blendSeparation = false;
    _nextState->blendEq = mode;
}

void DeviceGraphics::setBlendEquationSeparate(uint16_t modeRGB, uint16_t modeAlpha) {
    _nextState->blendSeparation = true;
    _nextState->blendEq = modeRGB;
    _nextState->blendAlphaEq = modeAlpha;
}

void DeviceGraphics::setBlendFunc(uint16_t src, uint16_t dst) {
    _nextState->blendSeparation = false;
    _nextState->blendSrc = src;
    _nextState->blendDst = dst;
}

// Also switches the equation to separate mode, where blendAlphaEq is sent as it stands in the
// pending record. Set it through setBlendEquationSeparate when the reset value does not suit.
void DeviceGraphics::setBlendFuncSeparate(uint16_t src, uint16_t dst, uint16_t srcAlpha, uint16_t dstAlpha) {
    _nextState->blendSeparation = true;
    _nextState->blendSrc = src;
    _nextState->blendDst = dst;
    _nextState->blendSrcAlpha = srcAlpha;
    _nextState->blendDstAlpha = dstAlpha;
}

// Mode 0 turns culling off; other values go to glCullFace unchanged.
void DeviceGraphics::setCullMode(uint16_t mode) { _nextState->cullMode = mode; }
void DeviceGraphics::setDepthFunc(uint16_t func) { _nextState->depthFunc = func; }
void DeviceGraphics::setIndexBuffer(IndexBuffer* buffer) { _nextState->setIndexBuffer(buffer); }
void DeviceGraphics::setPrimitiveType(uint16_t type) { _nextState->primitiveType = type; }
void DeviceGraphics::setProgram(Program* program) { _nextState->setProgram(program); }

// Writes both faces although only the front is sent without separation. That way a later one-sided
// setter, which turns separation on, finds matching values for the other face.
void DeviceGraphics::setStencilFunc(uint16_t func, int32_t ref, uint32_t mask) {
    State& n = *_nextState;
    n.stencilSeparation = false;
    n.stencilFuncFront = n.stencilFuncBack = func;
    n.stencilRefFront = n.stencilRefBack = ref;
    n.stencilMaskFront = n.stencilMaskBack = mask;
}

// Turns on separation for the whole stencil setup. The back face then uses whatever the pending
// record holds for it, either from an earlier setter or from the reset.
void DeviceGraphics::setStencilFuncFront(uint16_t func, int32_t ref, uint32_t mask) {
    State& n = *_nextState;
    n.stencilSeparation = true;
    n.stencilFuncFront = func;
    n.stencilRefFront = ref;
    n.stencilMaskFront = mask;
}

void DeviceGraphics::setStencilFuncBack(uint16_t func, int32_t ref, uint32_t mask) {
    State& n = *_nextState;
    n.stencilSeparation = true;
    n.stencilFuncBack = func;
    n.stencilRefBack = ref;
    n.stencilMaskBack = mask;
}

// Leaves stencilSeparation alone, unlike setStencilFunc. Both faces get the same values, so the
// result is right in either mode and an earlier split of the stencil functions survives.
void DeviceGraphics::setStencilOp(uint16_t failOp, uint16_t zFailOp, uint16_t zPassOp, uint32_t writeMask) {
    State& n = *_nextState;
    n.stencilFailOpFront = n.stencilFailOpBack = failOp;
    n.stencilZFailOpFront = n.stencilZFailOpBack = zFailOp;
    n.stencilZPassOpFront = n.stencilZPassOpBack = zPassOp;
    n.stencilWriteMaskFront = n.stencilWriteMaskBack = writeMask;
}

void DeviceGraphics::setStencilOpFront(uint16_t failOp, uint16_t zFailOp, uint16_t zPassOp, uint32_t writeMask) {
    State& n = *_nextState;
    n.stencilSeparation = true;
    n.stencilFailOpFront = failOp;
    n.stencilZFailOpFront = zFailOp;
    n.stencilZPassOpFront = zPassOp;
    n.stencilWriteMaskFront = writeMask;
}

// Counterpart of setStencilOpFront. A setStencilFunc call after it clears the separation flag, and
// the back values stored here would then not be sent.
void DeviceGraphics::setStencilOpBack(uint16_t failOp, uint16_t zFailOp, uint16_t zPassOp, uint32_t writeMask) {
    State& n = *_nextState;
    n.stencilSeparation = true;
    n.stencilFailOpBack = failOp;
    n.stencilZFailOpBack = zFailOp;
    n.stencilZPassOpBack = zPassOp;
    n.stencilWriteMaskBack = writeMask;
}

void DeviceGraphics::setVertexBuffer(int32_t stream, VertexBuffer* buffer, int32_t startVertex) {
    // Every stream feeds at least one attribute, so there are no more streams than attributes.
    if (stream < 0 || stream >= _caps.maxVertexAttributes) {
        printDebugLog(kBadStream, stream, _caps.maxVertexAttributes - 1);
        return;
    }
    // commitVertexBuffers casts the start vertex to size_t to work out a byte offset, where a
    // negative one would become enormous.
    if (startVertex < 0) {
        printDebugLog(kBadStartVertex, stream, startVertex);
        return;
    }
    State& n = *_nextState;
    n.setVertexBuffer(static_cast<size_t>(stream), buffer);
    n.setVertexBufferOffset(static_cast<size_t>(stream), startVertex);
    // maxStream only grows between resets and bounds the loops over streams. Setting streams 0 and
    // 2 makes it 2; stream 1 is then visited as well and skipped if it has no buffer.
    if (stream > n.maxStream) n.maxStream = stream;
}

// A texture needs two things: the texture in its unit and the unit's number in the sampler
// uniform. The texture belongs to the pending draw and goes with the reset, while the uniform
// stays in the store. With 16 units, slots 0 to 15 are accepted.
void DeviceGraphics::setTexture(uint32_t hashName, Texture* texture, int32_t slot) {
    if (slot < 0 || slot >= _caps.maxTextureUnits) {
        printDebugLog(kTextureSlotExceed, static_cast<size_t>(hashName), slot, _caps.maxTextureUnits);
        return;
    }
    _nextState->setTexture(static_cast<size_t>(slot), texture);
    setUniformi(hashName, slot);
}

void DeviceGraphics::setTextureArray(uint32_t hashName, const std::vector<Texture*>& textures,
                                     const std::vector<int32_t>& slots) {
    size_t n = textures.size();
    if (n >= static_cast<size_t>(_caps.maxTextureUnits)) {
        printDebugLog(kTextureArrayExceed, static_cast<int>(n), static_cast<size_t>(hashName), _caps.maxTextureUnits);
        return;
    }
    // Each texture takes the slot at its own index, so fewer slots than textures would read past
    // the end of the list.
    if (slots.size() < n) {
        printDebugLog(kBadTextureSlots, n, static_cast<size_t>(hashName), slots.size());
        return;
    }
    // All the slots in use are checked before the first texture is stored, so a refused call
    // leaves the pending units and the uniform as they were.
    for (size_t i = 0; i < n; ++i) {
        if (slots[i] < 0 || slots[i] >= _caps.maxTextureUnits) {
            printDebugLog(kBadTextureSlot, static_cast<size_t>(hashName), slots[i], _caps.maxTextureUnits);
            return;
        }
    }
    for (size_t i = 0; i < n; ++i) _nextState->setTexture(static_cast<size_t>(slots[i]), textures[i]);
    // A sampler array takes one integer per item, so the number of integers and the item count are
    // the same.
    setUniformiv(hashName, slots.size(), slots.data(), slots.size());
}

// --- Immediate operations ---

void DeviceGraphics::setViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
    Rect rect{x, y, width, height};
    // Repeated calls with the same rectangle stop here. setFrameBuffer clears _viewport, since a
    // rectangle remembered for one target must not suppress the call for the next.
    if (rect == _viewport) return;
    _viewport = rect;
    glstate::viewport(x, y, width, height);
}

// Moves the scissor box only; the test stays off outside the clear that takes a rectangle.
void DeviceGraphics::setScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
    Rect rect{x, y, width, height};
    if (rect == _scissor) return;
    _scissor = rect;
    glstate::scissor(x, y, width, height);
}

void DeviceGraphics::setFrameBuffer(FrameBuffer* frameBuffer) {
    // Setting the same frame buffer again does no more than bind it: its attachments are neither
    // sent nor checked again on this path.
    if (_frameBuffer == frameBuffer) {
        // Through the cache: nothing reaches GL unless the WebGL binding bound another.
        glstate::bindFramebuffer(GL_FRAMEBUFFER, frameBuffer ? frameBuffer->getHandle() : _defaultFrameBuffer);
        return;
    }
    // The new target may have any size: the next setViewport always reaches GL.
    _viewport = Rect{};
    _frameBuffer = frameBuffer;
    if (!frameBuffer) {
        glstate::bindFramebuffer(GL_FRAMEBUFFER, _defaultFrameBuffer);
        return;
    }
    attachFrameBuffer(frameBuffer);
}

// The bind has to come first, because the attachment calls and the status check act on whichever
// frame buffer is bound.
void DeviceGraphics::attachFrameBuffer(FrameBuffer* frameBuffer) {
    glstate::bindFramebuffer(GL_FRAMEBUFFER, frameBuffer->getHandle());
    const std::vector<RefPtr<RenderTarget>>& colors = frameBuffer->getColorBuffers();
    for (size_t i = 0; i < colors.size(); ++i) {
        // GL numbers the colour attachment points consecutively, so colour target 2 is
        // GL_COLOR_ATTACHMENT0 + 2.
        GLenum attachment = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
        if (colors[i]) {
            attachTarget(attachment, colors[i].get());
        } else {
            printDebugLog(kEmptyColorTarget, i);
            // Attaching texture 0 detaches. A frame buffer object keeps its attachments while
            // unbound, so an empty slot could otherwise still show the target of an earlier
            // attach.
            gl::fn.FramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
        }
    }
    // Detaches the colour points past the list for the same reason: with 2 targets and a limit of
    // 8, points 2 to 7 are cleared. The max keeps a negative limit from becoming a huge size_t.
    for (size_t i = colors.size(); i < static_cast<size_t>(std::max(_caps.maxColorAttachments, 0)); ++i) {
        gl::fn.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), GL_TEXTURE_2D, 0, 0);
    }
    if (frameBuffer->getDepthBuffer()) attachTarget(GL_DEPTH_ATTACHMENT, frameBuffer->getDepthBuffer());
    if (frameBuffer->getStencilBuffer()) attachTarget(GL_STENCIL_ATTACHMENT, frameBuffer->getStencilBuffer());
    // An incomplete frame buffer is reported but stays bound and stays recorded as the current
    // one.
    GLenum status = gl::fn.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) printDebugLog(kFramebufferStatus, status);
}

// Clears go to GL at once and use neither pending nor stored state for their values. They do
// change GL state that the draw commits believe they know, so the second half puts it back from
// _currentState, the record of the last draw.
void DeviceGraphics::clear(uint8_t flags, const float* color, double depth, int32_t stencil) {
    GLbitfield mask = 0;
    if (flags & kClearColor) {
        // A null colour means transparent black.
        if (color) gl::fn.ClearColor(color[0], color[1], color[2], color[3]);
        else gl::fn.ClearColor(0, 0, 0, 0);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & kClearDepth) {
        gl::fn.ClearDepth(depth);
        // glClear writes depth only while the depth mask is true, and committed draws may have
        // left it false. The test and its function are changed along with it, which is why all
        // three are dealt with after the clear.
        gl::fn.Enable(GL_DEPTH_TEST);
        gl::fn.DepthMask(GL_TRUE);
        gl::fn.DepthFunc(GL_ALWAYS);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (flags & kClearStencil) {
        gl::fn.ClearStencil(stencil);
        // The clear obeys the write mask: a mask level left writable alone would
        // keep the other levels' bits of the last frame.
        gl::fn.StencilMask(kAllStencilBits);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    gl::fn.Clear(mask);
    if (flags & kClearStencil) {
        const State& c = *_currentState;
        // Restored per face, because the last draw may have used different write masks for front
        // and back. Without this, commitStencilStates would compare with a record GL no longer
        // matches and could skip a needed mask call.
        gl::fn.StencilMaskSeparate(GL_FRONT, c.stencilWriteMaskFront);
        gl::fn.StencilMaskSeparate(GL_BACK, c.stencilWriteMaskBack);
    }

    if (flags & kClearDepth) {
        const State& c = *_currentState;
        // With the test off, the changed mask and function may stay: GL writes no depth then, and
        // commitDepthStates sends both again when it turns the test on. With the test on, they
        // must match the record again, as the commit compares them field by field.
        if (!c.depthTest) {
            gl::fn.Disable(GL_DEPTH_TEST);
        } else {
            if (!c.depthWrite) gl::fn.DepthMask(GL_FALSE);
            if (c.depthFunc != GL_ALWAYS) gl::fn.DepthFunc(c.depthFunc);
        }
    }
}

void DeviceGraphics::clear(uint8_t flags, const float* color, double depth, int32_t stencil, int32_t x, int32_t y,
                           int32_t width, int32_t height) {
    // An empty or inverted rectangle clears nothing; glScissor would also reject a negative size.
    if (width <= 0 || height <= 0) return;
    // Straight to GL, not through the cached box: the WebGL binding may have moved it.
    _scissor = Rect{x, y, width, height};
    glstate::scissor(x, y, width, height);
    // glClear is limited by the scissor box only while the test is enabled. Turning it off again
    // below restores the state the constructor set, which keeps the box from cutting off later
    // draws.
    gl::fn.Enable(GL_SCISSOR_TEST);
    clear(flags, color, depth, stencil);
    gl::fn.Disable(GL_SCISSOR_TEST);
}

// Looks at the pending record only and makes no GL call, so a refused draw leaves GL and the
// committed record as they were.
bool DeviceGraphics::checkDrawInputs() {
    const State& n = *_nextState;
    if (!n.getProgram()) {
        printDebugLog(kNoProgram);
        return false;
    }
    // A deleted GL buffer leaves GL reading client memory at the buffer offsets.
    const IndexBuffer* indexBuffer = n.getIndexBuffer();
    // Handle 0 marks a buffer whose GL object is gone. No index buffer at all is fine and leads to
    // glDrawArrays.
    if (indexBuffer && indexBuffer->getHandle() == 0) {
        printDebugLog(kDestroyedIndexBuffer);
        return false;
    }
    // A signed counter, as maxStream is negative when no stream was set; the loop then does
    // nothing and the test below reports it. Streams without a buffer are let through, so gaps are
    // allowed.
    for (int32_t s = 0; s <= n.maxStream; ++s) {
        const VertexBuffer* buffer = n.getVertexBuffer(static_cast<size_t>(s));
        if (buffer && buffer->getHandle() == 0) {
            printDebugLog(kDestroyedVertexBuffer, s);
            return false;
        }
    }
    // commitVertexBuffers relies on this refusal too, since it turns maxStream into an unsigned
    // stream count.
    if (n.maxStream < 0) {
        // Without buffers the attributes of an earlier draw would be read, perhaps from
        // buffers released since.
        printDebugLog(kNoVertexBuffer);
        return false;
    }
    return true;
}

// Brings GL from the committed record to the pending one, pushes the uniforms this program needs,
// draws, and then makes the pending record the committed one. base is the first index with an
// index buffer and the first vertex without one.
void DeviceGraphics::draw(size_t base, int32_t count) {
    ORVEL_ASSERT_MAIN_THREAD("DeviceGraphics::draw");
    if (!checkDrawInputs()) {
        // Drops the refused draw's setup so that the next draw does not inherit parts of it.
        // Uniform values are kept, as they live outside the two records.
        _nextState->reset();
        return;
    }
    State& n = *_nextState;
    State& c = *_currentState;
    Program* program = n.getProgram();
    // The handle is compared as well as the pointer: the same Program may have a new GL object,
    // whose attribute locations and uniform values are not those sent before.
    bool programChanged = program != c.getProgram() || program->getHandle() != _committedProgramHandle;

    // These commits compare _nextState with _currentState, so they must all run before finishDraw
    // swaps the two.
    commitBlendStates();
    commitDepthStates();
    commitStencilStates();
    commitCullMode();
    commitVertexBuffers(programChanged);

    // Through the cache, which drops the bind when nothing changed and notices a
    // buffer that got a new GL object.
    IndexBuffer* indexBuffer = n.getIndexBuffer();
    // Without an index buffer, 0 is bound, so no element buffer of an earlier draw stays in place.
    glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer ? indexBuffer->getHandle() : 0);

    // Through the cache on every draw, so a program the WebGL binding made current in
    // between is replaced; nothing reaches GL when it is already in use.
    if (program->isLinked()) {
        glstate::useProgram(program->getHandle());
    } else if (programChanged) {
        // Logged when the program changes rather than at each draw, so repeating the draw does not
        // flood the log.
        printDebugLog(kProgramNotLinked);
    }
    if (programChanged) _committedProgramHandle = program->getHandle();

    commitTextures();

    // Walks the program's own uniforms and looks each up in the store by hash. Stored values the
    // program does not declare stay untouched and keep their dirty flag for a program that does.
    for (const Program::Uniform& uniform : program->getUniforms()) {
        auto it = _uniforms.find(uniform.hash);
        // Nothing has been stored under this hash yet, so GL keeps the value the program object
        // already has.
        if (it == _uniforms.end()) continue;
        Uniform& stored = it->second;
        // Uniform values belong to the GL program object, while the dirty flag is shared by all
        // programs. Suppose A draws, a value changes and B draws: B clears the flag, yet A still
        // has the old value. Pushing everything after a program change covers that.
        if (!programChanged && !stored.dirty) continue;
        stored.dirty = false;
        uniform.setUniform(stored.value.get(), stored.bytes, stored.elementType, stored.count);
    }

    if (indexBuffer) {
        // GL wants a byte offset into the bound index buffer, passed as a pointer. Starting at
        // index 6 with two-byte indices gives 6 * 2 = 12.
        size_t offset = base * indexBuffer->getBytesPerIndex();
        gl::fn.DrawElements(n.primitiveType, count, indexBuffer->getFormat(),
                            reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)));
    } else {
        gl::fn.DrawArrays(n.primitiveType, static_cast<GLint>(base), count);
    }
    ++_drawCalls;
    finishDraw();
}

void DeviceGraphics::finishDraw() {
    // After the swap, the state just sent is the record to compare with. The older record is reset
    // and reused for the next draw, so a draw allocates no new State.
    std::swap(_nextState, _currentState);
    _nextState->reset();
}

// Sends as little as the two records allow. While blending is off, changed factors and equations
// are recorded but not sent, so GL may lag behind the record; that is why turning it on sends
// everything.
void DeviceGraphics::commitBlendStates() {
    State& n = *_nextState;
    const State& c = *_currentState;
    if (n.blend != c.blend) {
        if (!n.blend) {
            gl::fn.Disable(GL_BLEND);
            return;
        }
        gl::fn.Enable(GL_BLEND);
        applyBlendColor(n.blendColor);
        applyAllBlend(n);
        return;
    }
    if (!n.blend) return;
    applyBlendColor(n.blendColor);
    // When the mode flips, fields that look equal may not be what GL has. Going from common to
    // separate factors, blendSrcAlpha can match in both records although GL last got blendSrc for
    // alpha.
    if (n.blendSeparation != c.blendSeparation) {
        applyAllBlend(n);
        return;
    }
    if (n.blendSeparation) {
        if (n.blendSrc != c.blendSrc || n.blendDst != c.blendDst || n.blendSrcAlpha != c.blendSrcAlpha ||
            n.blendDstAlpha != c.blendDstAlpha) {
            gl::fn.BlendFuncSeparate(n.blendSrc, n.blendDst, n.blendSrcAlpha, n.blendDstAlpha);
        }
        if (n.blendEq != c.blendEq || n.blendAlphaEq != c.blendAlphaEq) {
            gl::fn.BlendEquationSeparate(n.blendEq, n.blendAlphaEq);
        }
    } else {
        // Only the colour fields matter in this mode, so a difference in the alpha fields causes
        // no call.
        if (n.blendSrc != c.blendSrc || n.blendDst != c.blendDst) gl::fn.BlendFunc(n.blendSrc, n.blendDst);
        if (n.blendEq != c.blendEq) gl::fn.BlendEquation(n.blendEq);
    }
}

void DeviceGraphics::applyBlendColor(uint32_t rgba) {
    // Compared with what GL holds, not with the last record: a draw without blending
    // records its colour without sending it.
    if (rgba == _glBlendColor) return;
    _glBlendColor = rgba;
    applyBlendColorToGL(rgba);
}

// The pending record is changed here, not just read: the promoted depth test has to end up in the
// committed record, as clear and the next commit rely on it.
void DeviceGraphics::commitDepthStates() {
    State& n = *_nextState;
    const State& c = *_currentState;
    // Writing depth needs the test on; ALWAYS keeps it from rejecting anything. Done
    // before comparing, so a repeated draw finds the same promoted record.
    if (!n.depthTest && n.depthWrite) {
        n.depthTest = true;
        n.depthFunc = GL_ALWAYS;
    }
    if (n.depthTest != c.depthTest) {
        if (!n.depthTest) {
            // Function and mask are not sent while the test is off. Both are sent when it comes on
            // again, so GL need not match the record for them until then.
            gl::fn.Disable(GL_DEPTH_TEST);
            return;
        }
        gl::fn.Enable(GL_DEPTH_TEST);
        gl::fn.DepthFunc(n.depthFunc);
        gl::fn.DepthMask(n.depthWrite ? GL_TRUE : GL_FALSE);
        return;
    }
    // With the test off in both records, depthWrite is false in both after the promotion above, so
    // this call happens only while the test is on.
    if (n.depthWrite != c.depthWrite) gl::fn.DepthMask(n.depthWrite ? GL_TRUE : GL_FALSE);
    if (n.depthTest && n.depthFunc != c.depthFunc) gl::fn.DepthFunc(n.depthFunc);
}

// Follows the pattern of the blend commit: send all on enabling or on a change of separation,
// otherwise compare in the groups GL sets together. A draw without the stencil test leaves the old
// values in GL.
void DeviceGraphics::commitStencilStates() {
    const State& n = *_nextState;
    const State& c = *_currentState;
    if (n.stencilTest != c.stencilTest) {
        if (!n.stencilTest) {
            gl::fn.Disable(GL_STENCIL_TEST);
            return;
        }
        gl::fn.Enable(GL_STENCIL_TEST);
        applyAllStencil(n);
        return;
    }
    if (!n.stencilTest) return;
    // Without separation GL got the front values for both faces, so the recorded back values
    // cannot be trusted for comparison once separation starts.
    if (n.stencilSeparation != c.stencilSeparation) {
        applyAllStencil(n);
        return;
    }
    if (n.stencilSeparation) {
        // Function, reference and read mask go in one GL call, so a change to one of them resends
        // all three. The write mask and the three operations form their own groups, and the back
        // face is handled the same way.
        if (n.stencilFuncFront != c.stencilFuncFront || n.stencilRefFront != c.stencilRefFront ||
            n.stencilMaskFront != c.stencilMaskFront) {
            gl::fn.StencilFuncSeparate(GL_FRONT, n.stencilFuncFront, n.stencilRefFront, n.stencilMaskFront);
        }
        if (n.stencilWriteMaskFront != c.stencilWriteMaskFront) {
            gl::fn.StencilMaskSeparate(GL_FRONT, n.stencilWriteMaskFront);
        }
        if (n.stencilFailOpFront != c.stencilFailOpFront || n.stencilZFailOpFront != c.stencilZFailOpFront ||
            n.stencilZPassOpFront != c.stencilZPassOpFront) {
            gl::fn.StencilOpSeparate(GL_FRONT, n.stencilFailOpFront, n.stencilZFailOpFront, n.stencilZPassOpFront);
        }
        if (n.stencilFuncBack != c.stencilFuncBack || n.stencilRefBack != c.stencilRefBack ||
            n.stencilMaskBack != c.stencilMaskBack) {
            gl::fn.StencilFuncSeparate(GL_BACK, n.stencilFuncBack, n.stencilRefBack, n.stencilMaskBack);
        }
        if (n.stencilWriteMaskBack != c.stencilWriteMaskBack) {
            gl::fn.StencilMaskSeparate(GL_BACK, n.stencilWriteMaskBack);
        }
        if (n.stencilFailOpBack != c.stencilFailOpBack || n.stencilZFailOpBack != c.stencilZFailOpBack ||
            n.stencilZPassOpBack != c.stencilZPassOpBack) {
            gl::fn.StencilOpSeparate(GL_BACK, n.stencilFailOpBack, n.stencilZFailOpBack, n.stencilZPassOpBack);
        }
    } else {
        // The front fields stand for both faces here, so the back fields are not compared.
        if (n.stencilFuncFront != c.stencilFuncFront || n.stencilRefFront != c.stencilRefFront ||
            n.stencilMaskFront != c.stencilMaskFront) {
            gl::fn.StencilFunc(n.stencilFuncFront, n.stencilRefFront, n.stencilMaskFront);
        }
        if (n.stencilWriteMaskFront != c.stencilWriteMaskFront) gl::fn.StencilMask(n.stencilWriteMaskFront);
        if (n.stencilFailOpFront != c.stencilFailOpFront || n.stencilZFailOpFront != c.stencilZFailOpFront ||
            n.stencilZPassOpFront != c.stencilZPassOpFront) {
            gl::fn.StencilOp(n.stencilFailOpFront, n.stencilZFailOpFront, n.stencilZPassOpFront);
        }
    }
}

void DeviceGraphics::commitCullMode() {
    const State& n = *_nextState;
    const State& c = *_currentState;
    if (n.cullMode == c.cullMode) return;
    if (n.cullMode == 0) {
        gl::fn.Disable(GL_CULL_FACE);
        return;
    }
    // Also reached when culling was already on and just the side changed; enabling it again has no
    // effect then.
    gl::fn.Enable(GL_CULL_FACE);
    gl::fn.CullFace(n.cullMode);
}

// Connects buffers to shader attributes in GL. programChanged matters because an attribute's
// location belongs to the program: the same buffers may have to feed other locations after a
// switch.
void DeviceGraphics::commitVertexBuffers(bool programChanged) {
    const State& n = *_nextState;
    const State& c = *_currentState;
    // checkDrawInputs has refused a negative maxStream, so the cast gives a true count: maxStream
    // 2 means 3 streams.
    size_t streams = static_cast<size_t>(n.maxStream) + 1;
    if (_committedVertexHandles.size() < streams) {
        // The lists only grow. Handle 0 and a null format stand for a stream that has had nothing
        // committed.
        _committedVertexHandles.resize(streams, 0);
        _committedVertexFormats.resize(streams, nullptr);
    }

    // A cache reset (every relaunch) disables every array in GL: then even the same
    // buffers and program are committed again.
    const bool arraysKept = (glstate::getEnabledVertexAttribArrays() & _committedAttributes) == _committedAttributes;
    // Nothing can be skipped if an array used last time has been turned off. With locations 0 to 2
    // committed (binary 111) and 011 still enabled, the masked value differs from 111 and the
    // streams are set up again.
    if (!programChanged && n.maxStream == c.maxStream && arraysKept) {
        bool same = true;
        for (size_t s = 0; s < streams && same; ++s) {
            const VertexBuffer* buffer = n.getVertexBuffer(s);
            // Equal pointers are not enough. The handle and format noted at the last commit show
            // whether the same VertexBuffer has since been given a new GL object or another
            // layout.
            same = buffer == c.getVertexBuffer(s) && n.getVertexBufferOffset(s) == c.getVertexBufferOffset(s) &&
                   (!buffer || (buffer->getHandle() == _committedVertexHandles[s] &&
                                buffer->getFormat() == _committedVertexFormats[s]));
        }
        if (same) return;
    }

    // Bit i stands for attribute location i; the mask collects what this commit feeds.
    uint32_t attributes = 0;
    const Program* program = n.getProgram();
    // The lower of the device limit and the limit of the state cache, so a location accepted below
    // is within both.
    const size_t maxAttributes =
        std::min(static_cast<size_t>(_caps.maxVertexAttributes), static_cast<size_t>(glstate::kMaxVertexAttributes));
    for (size_t s = 0; s < streams; ++s) {
        VertexBuffer* buffer = n.getVertexBuffer(s);
        // Noted before the null test, so that an empty stream overwrites what an earlier buffer
        // left in this place.
        _committedVertexHandles[s] = buffer ? buffer->getHandle() : 0;
        _committedVertexFormats[s] = buffer ? buffer->getFormat() : nullptr;
        if (!buffer) continue;
        // glVertexAttribPointer ties the attribute to the buffer bound at that moment, so the bind
        // must come before the pointers of this stream.
        glstate::bindBuffer(GL_ARRAY_BUFFER, buffer->getHandle());
        const VertexFormat* format = buffer->getFormat();
        size_t startVertex = static_cast<size_t>(n.getVertexBufferOffset(s));
        // Each stream is matched against all attributes of the program. If two streams supply the
        // same attribute, the later one replaces the pointer of the earlier.
        for (const Program::Attribute& attribute : program->getAttributes()) {
            const VertexFormat::Element* element = format ? format->getElement(attribute.hash) : nullptr;
            if (!element) {
                printDebugLog(kNoVertexAttribute, attribute.name.c_str());
                continue;
            }
            // An element of type 0 gets no pointer and no bit, so an array left enabled at its
            // location is turned off at the end.
            if (element->type == 0) continue;
            // Built-in attributes of a compatibility context have no location.
            if (attribute.location < 0 || static_cast<size_t>(attribute.location) >= maxAttributes) continue;
            size_t location = static_cast<size_t>(attribute.location);
            // The cache drops the call when GL has the array enabled already.
            glstate::enableVertexAttribArray(static_cast<uint32_t>(location));
            attributes |= 1u << location;
            // An element at offset 12 with stride 32 and start vertex 10 begins at 12 + 10 * 32 =
            // 332 bytes. The start vertex is applied here, so the draw call's own base comes on
            // top of it.
            size_t offset = element->offset + startVertex * element->stride;
            glstate::vertexAttribPointer(static_cast<uint32_t>(location), static_cast<int32_t>(element->num),
                                         element->type, element->normalize, static_cast<int32_t>(element->stride),
                                         reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)));
        }
    }
    // Arrays of an earlier commit that this one does not feed; the cache drops the call
    // for one a reset turned off already.
    const uint32_t stale = _committedAttributes & ~attributes;
    // With 0111 committed before and 0011 now, the stale mask is 0100 and location 2 is disabled.
    // Left on, GL would go on reading that attribute from the buffer of the earlier draw.
    for (uint32_t i = 0; i < maxAttributes; ++i) {
        if (stale & (1u << i)) glstate::disableVertexAttribArray(i);
    }
    _committedAttributes = attributes;
}

void DeviceGraphics::commitTextures() {
    const State& n = *_nextState;
    const std::vector<RefPtr<Texture>>& next = n.getTextureUnits();
    // The cache drops what is already bound, and rebinds what the WebGL binding changed.
    for (size_t i = 0; i < n.getUsedTextureUnits(); ++i) {
        Texture* texture = next[i].get();
        // An unused unit in between keeps whatever is bound there.
        if (!texture) continue;
        glstate::bindTextureOnUnit(static_cast<uint32_t>(i), texture->getTarget(), texture->getHandle());
    }
}

// For use after something else has bound an element buffer, such as an upload through
// uploadBufferData, which leaves restoring to its caller. The buffer comes from the last draw, not
// from the pending one.
void DeviceGraphics::restoreIndexBuffer() {
    const IndexBuffer* buffer = _currentState->getIndexBuffer();
    glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer ? buffer->getHandle() : 0);
}

// unit selects the entry of the last draw's record and is not passed to the bind, so the caller
// must have that unit active. An empty entry unbinds the 2D target.
void DeviceGraphics::restoreTexture(uint32_t unit) {
    const Texture* texture = _currentState->getTexture(unit);
    if (texture) {
        glstate::bindTexture(texture->getTarget(), texture->getHandle());
    } else {
        glstate::bindTexture(GL_TEXTURE_2D, 0);
    }
}

// --- Uniform store ---

void DeviceGraphics::setUniform(uint32_t hashName, const void* value, size_t bytes, uint8_t elementType, size_t count) {
    // Null is accepted only for an empty value. The store keeps length and count in 32 bits, so
    // larger ones are refused before the casts below could cut them.
    if ((!value && bytes != 0) || bytes > kMaxUniformBytes || count > UINT32_MAX) {
        printDebugLog(kBadUniformValue, static_cast<size_t>(hashName), bytes, value);
        return;
    }
    // An unknown hash creates an empty entry here. Its null value sends it to the allocating
    // branch, so a first value is stored even when it is all zeros.
    Uniform& uniform = _uniforms[hashName];
    if (uniform.value && uniform.bytes == bytes) {
        // Setting the value GL already has must not cost a push at the next draw.
        if (uniform.elementType == elementType && uniform.count == count &&
            (bytes == 0 || std::memcmp(uniform.value.get(), value, bytes) == 0)) {
            return;
        }
    } else {
        // At least one byte is allocated, so a non-null pointer always marks a stored value, even
        // an empty one. A buffer of the right size is kept and overwritten, which spares an
        // allocation for values that change each frame.
        uniform.value.reset(new uint8_t[bytes > 0 ? bytes : 1]);
        uniform.bytes = static_cast<uint32_t>(bytes);
    }
    uniform.count = static_cast<uint32_t>(count);
    // The type of the bytes just stored: the program's setter converts them to the
    // type the shader declares.
    uniform.elementType = elementType;
    // Stays set until a draw whose program declares this uniform pushes it, which may be several
    // draws later.
    uniform.dirty = true;
    // The store has its own copy, so the caller's memory may go once this returns; the setters
    // below pass local arrays.
    if (bytes > 0) std::memcpy(uniform.value.get(), value, bytes);
}

// The typed setters only fix the byte length, element type and count, and leave checking and
// change detection to setUniform.
void DeviceGraphics::setUniformf(uint32_t hashName, float value) {
    setUniform(hashName, &value, sizeof(float), Program::kElementFloat, 1);
}

void DeviceGraphics::setUniform2f(uint32_t hashName, float x, float y) {
    const float v[2] = {x, y};
    setUniform(hashName, v, sizeof(v), Program::kElementFloat, 1);
}

void DeviceGraphics::setUniform3f(uint32_t hashName, float x, float y, float z) {
    const float v[3] = {x, y, z};
    setUniform(hashName, v, sizeof(v), Program::kElementFloat, 1);
}

void DeviceGraphics::setUniform4f(uint32_t hashName, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    setUniform(hashName, v, sizeof(v), Program::kElementFloat, 1);
}

// The pointer must lead to at least as many floats as the name says. Null is logged and refused by
// setUniform, as the length is not 0.
void DeviceGraphics::setUniformVec2(uint32_t hashName, const float* value) {
    setUniform(hashName, value, 2 * sizeof(float), Program::kElementFloat, 1);
}

void DeviceGraphics::setUniformVec3(uint32_t hashName, const float* value) {
    setUniform(hashName, value, 3 * sizeof(float), Program::kElementFloat, 1);
}

void DeviceGraphics::setUniformVec4(uint32_t hashName, const float* value) {
    setUniform(hashName, value, 4 * sizeof(float), Program::kElementFloat, 1);
}

// A matrix is one item of 4, 9 or 16 floats without padding, the same sizes
// Technique::Parameter::getElements gives for MAT2, MAT3 and MAT4.
void DeviceGraphics::setUniformMat2(uint32_t hashName, const float* value) {
    setUniform(hashName, value, 4 * sizeof(float), Program::kElementFloat, 1);
}

void DeviceGraphics::setUniformMat3(uint32_t hashName, const float* value) {
    setUniform(hashName, value, 9 * sizeof(float), Program::kElementFloat, 1);
}

void DeviceGraphics::setUniformMat4(uint32_t hashName, const float* value) {
    setUniform(hashName, value, 16 * sizeof(float), Program::kElementFloat, 1);
}

void DeviceGraphics::setUniformMat4(uint32_t hashName, const Mat4& value) { setUniformMat4(hashName, value.m); }

// floatCount is the total number of floats and count the number of array items: three vec4 values
// are 12 floats, count 3 and 48 bytes.
void DeviceGraphics::setUniformfv(uint32_t hashName, size_t floatCount, const float* value, size_t count) {
    // Tested by division, since the multiplication below could wrap to a small length that
    // setUniform would accept.
    if (floatCount > kMaxUniformBytes / sizeof(float)) {
        printDebugLog(kBadUniformValue, static_cast<size_t>(hashName), floatCount, static_cast<const void*>(value));
        return;
    }
    setUniform(hashName, value, floatCount * sizeof(float), Program::kElementFloat, count);
}

// setTexture uses this for sampler uniforms, whose value is the unit number.
void DeviceGraphics::setUniformi(uint32_t hashName, int32_t value) {
    setUniform(hashName, &value, sizeof(int32_t), Program::kElementInt, 1);
}

void DeviceGraphics::setUniform2i(uint32_t hashName, int32_t x, int32_t y) {
    const int32_t v[2] = {x, y};
    setUniform(hashName, v, sizeof(v), Program::kElementInt, 1);
}

void DeviceGraphics::setUniform3i(uint32_t hashName, int32_t x, int32_t y, int32_t z) {
    const int32_t v[3] = {x, y, z};
    setUniform(hashName, v, sizeof(v), Program::kElementInt, 1);
}

void DeviceGraphics::setUniform4i(uint32_t hashName, int32_t x, int32_t y, int32_t z, int32_t w) {
    const int32_t v[4] = {x, y, z, w};
    setUniform(hashName, v, sizeof(v), Program::kElementInt, 1);
}

// The integer twin of setUniformfv. setTextureArray passes its slots through here, with the same
// number for intCount and count.
void DeviceGraphics::setUniformiv(uint32_t hashName, size_t intCount, const int32_t* value, size_t count) {
    if (intCount > kMaxUniformBytes / sizeof(int32_t)) {
        printDebugLog(kBadUniformValue, static_cast<size_t>(hashName), intCount, static_cast<const void*>(value));
        return;
    }
    setUniform(hashName, value, intCount * sizeof(int32_t), Program::kElementInt, count);
}

const DeviceGraphics::Uniform* DeviceGraphics::getUniform(uint32_t hashName) const {
    // A lookup with find adds no entry, so asking for an unknown hash gives null and leaves the
    // store unchanged.
    auto it = _uniforms.find(hashName);
    return it == _uniforms.end() ? nullptr : &it->second;
}

}  // namespace renderer
}  // namespace orvel

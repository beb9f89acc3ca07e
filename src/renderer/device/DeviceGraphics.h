// The one GL device of the process. Setters write a pending state; draw compares it
// with the committed state, issues GL calls only for what differs, pushes uniforms
// from a store kept by name hash, draws and makes the pending state the committed one.
// Main thread only: every operation issues GL calls on the window's context.
#pragma once

#include "base/Ref.h"
#include "base/RefPtr.h"
#include "renderer/device/State.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace orvel {

class Mat4;

namespace renderer {

class FrameBuffer;
class IndexBuffer;
class Program;
class Texture;
class VertexBuffer;
class VertexFormat;

class DeviceGraphics : public Ref {
public:
    struct Capacity {
        int32_t maxVertexTextures = 0;
        int32_t maxFragUniforms = 0;
        int32_t maxTextureUnits = 0;
        int32_t maxVertexAttributes = 0;
        int32_t maxDrawBuffers = 0;
        int32_t maxColorAttachments = 0;
    };

    // A stored uniform value. elementType tells how its bytes read (0 floats, 1 32-bit
    // integers); the program's setter converts them to the type the shader declares.
    struct Uniform {
        std::unique_ptr<uint8_t[]> value;
        uint32_t bytes = 0;
        uint32_t count = 0;
        bool dirty = false;
        uint8_t elementType = 0;
    };

    // Clear flags.
    static constexpr uint8_t kClearColor = 1;
    static constexpr uint8_t kClearDepth = 2;
    static constexpr uint8_t kClearStencil = 4;

    // Main thread, with the GL context current. Created on first call, never destroyed;
    // null only when allocation failed (the next call tries again).
    static DeviceGraphics* getInstance();

    // --- Pending state (applied by the next draw, then back to the defaults) ---
    void enableBlend();
    void enableDepthTest();
    void enableDepthWrite();
    void enableStencilTest();
    void setBlendColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    void setBlendColor(uint32_t rgba);
    void setBlendEquation(uint16_t mode);
    void setBlendEquationSeparate(uint16_t modeRGB, uint16_t modeAlpha);
    void setBlendFunc(uint16_t src, uint16_t dst);
    void setBlendFuncSeparate(uint16_t src, uint16_t dst, uint16_t srcAlpha, uint16_t dstAlpha);
    void setCullMode(uint16_t mode);
    void setDepthFunc(uint16_t func);
    void setIndexBuffer(IndexBuffer* buffer);
    void setPrimitiveType(uint16_t type);
    void setProgram(Program* program);
    void setStencilFunc(uint16_t func, int32_t ref, uint32_t mask);
    void setStencilFuncFront(uint16_t func, int32_t ref, uint32_t mask);
    void setStencilFuncBack(uint16_t func, int32_t ref, uint32_t mask);
    void setStencilOp(uint16_t failOp, uint16_t zFailOp, uint16_t zPassOp, uint32_t writeMask);
    void setStencilOpFront(uint16_t failOp, uint16_t zFailOp, uint16_t zPassOp, uint32_t writeMask);
    void setStencilOpBack(uint16_t failOp, uint16_t zFailOp, uint16_t zPassOp, uint32_t writeMask);
    void setVertexBuffer(int32_t stream, VertexBuffer* buffer, int32_t startVertex = 0);
    void setTexture(uint32_t hashName, Texture* texture, int32_t slot);
    void setTextureArray(uint32_t hashName, const std::vector<Texture*>& textures, const std::vector<int32_t>& slots);

    // --- Immediate operations ---
    void setViewport(int32_t x, int32_t y, int32_t width, int32_t height);
    void setScissor(int32_t x, int32_t y, int32_t width, int32_t height);
    // Null binds the frame buffer that was bound when the device was created.
    void setFrameBuffer(FrameBuffer* frameBuffer);
    // color points to 4 floats (read only with kClearColor).
    void clear(uint8_t flags, const float* color, double depth, int32_t stencil);
    // The same, limited to the rectangle (a scissored clear: the scissor test is off
    // again after it, and the scissor box is the rectangle). An empty rectangle clears
    // nothing.
    void clear(uint8_t flags, const float* color, double depth, int32_t stencil, int32_t x, int32_t y, int32_t width,
               int32_t height);
    void draw(size_t base, int32_t count);

    uint32_t getDrawCalls() const { return _drawCalls; }
    void resetDrawCalls() { _drawCalls = 0; }
    const Capacity& getCapacity() const { return _caps; }

    // Rebinds what the committed state holds, after an upload bound something else.
    void restoreIndexBuffer();
    void restoreTexture(uint32_t unit);

    // --- Uniform store ---
    void setUniform(uint32_t hashName, const void* value, size_t bytes, uint8_t elementType, size_t count);
    void setUniformf(uint32_t hashName, float value);
    void setUniform2f(uint32_t hashName, float x, float y);
    void setUniform3f(uint32_t hashName, float x, float y, float z);
    void setUniform4f(uint32_t hashName, float x, float y, float z, float w);
    void setUniformVec2(uint32_t hashName, const float* value);
    void setUniformVec3(uint32_t hashName, const float* value);
    void setUniformVec4(uint32_t hashName, const float* value);
    void setUniformMat2(uint32_t hashName, const float* value);
    void setUniformMat3(uint32_t hashName, const float* value);
    void setUniformMat4(uint32_t hashName, const float* value);
    void setUniformMat4(uint32_t hashName, const Mat4& value);
    void setUniformfv(uint32_t hashName, size_t floatCount, const float* value, size_t count);
    void setUniformi(uint32_t hashName, int32_t value);
    void setUniform2i(uint32_t hashName, int32_t x, int32_t y);
    void setUniform3i(uint32_t hashName, int32_t x, int32_t y, int32_t z);
    void setUniform4i(uint32_t hashName, int32_t x, int32_t y, int32_t z, int32_t w);
    void setUniformiv(uint32_t hashName, size_t intCount, const int32_t* value, size_t count);
    // The stored entry, or null.
    const Uniform* getUniform(uint32_t hashName) const;

    // The pending and committed records, for inspection.
    const State& getNextState() const { return *_nextState; }
    const State& getCurrentState() const { return *_currentState; }
    FrameBuffer* getFrameBuffer() const { return _frameBuffer.get(); }

private:
    DeviceGraphics();
    ~DeviceGraphics() override;

    void commitBlendStates();
    void applyBlendColor(uint32_t rgba);
    void commitDepthStates();
    void commitStencilStates();
    void commitCullMode();
    void commitVertexBuffers(bool programChanged);
    void commitTextures();
    void attachFrameBuffer(FrameBuffer* frameBuffer);
    bool checkDrawInputs();
    void finishDraw();

    struct Rect {
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
        bool operator==(const Rect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    };

    Rect _viewport;
    Rect _scissor;
    uint32_t _drawCalls = 0;
    uint32_t _defaultFrameBuffer = 0;
    Capacity _caps;
    RefPtr<FrameBuffer> _frameBuffer;
    // Bit i: the last vertex commit enabled attribute array i. The state cache alone
    // knows what GL has enabled; these are the arrays this device may have to turn off.
    uint32_t _committedAttributes = 0;
    std::unordered_map<uint32_t, Uniform> _uniforms;
    State* _nextState = nullptr;
    State* _currentState = nullptr;

    // What the attribute pointers and the program were built from, so a buffer or
    // program that got a new GL object (or a buffer a new format) is committed again.
    std::vector<uint32_t> _committedVertexHandles;
    std::vector<const VertexFormat*> _committedVertexFormats;
    uint32_t _committedProgramHandle = 0;
    uint32_t _glBlendColor = 0xFFFFFFFF;  // set by the constructor
};

}  // namespace renderer
}  // namespace orvel

// Middleware mesh buffers on a real GL context: a frame past 65535 vertices goes
// on in the next GPU pair, what each pair holds is read back from GL, and a frame
// uploads each pair it used once.
#include <gtest/gtest.h>

#include "../GLTestSupport.h"
#include "editor-support/middleware/MeshBuffer.h"
#include "editor-support/middleware/MiddlewareManager.h"

#include <GL/glew.h>

#include <cstring>
#include <vector>

using orvel::middleware::IMiddleware;
using orvel::middleware::IOBuffer;
using orvel::middleware::MeshBuffer;
using orvel::middleware::MiddlewareManager;
using orvel::testsupport::GLRecording;

namespace {

constexpr uint32_t kVertexBytes = 20;

// The first bytes GL holds for a buffer.
std::vector<uint8_t> readBack(GLenum target, GLuint name, size_t bytes) {
    std::vector<uint8_t> out(bytes);
    glBindBuffer(target, name);
    glGetBufferSubData(target, 0, static_cast<GLsizeiptr>(bytes), out.data());
    glBindBuffer(target, 0);
    return out;
}

// Vertex v of a test stream: x = v, y = -v, u, v and a colour word of v.
void writeVertex(IOBuffer& vb, uint32_t v) {
    vb.writeFloat32(float(v));
    vb.writeFloat32(-float(v));
    vb.writeFloat32(0.25f);
    vb.writeFloat32(0.75f);
    vb.writeUint32(v);
}

// Writes count quads into the manager's format-5 buffer during the render pass,
// starting a new batch whenever the buffer moves to another pair.
class QuadWriter : public IMiddleware {
public:
    explicit QuadWriter(MiddlewareManager* manager) : manager(manager) {}
    void update(float) override {}
    void render(float) override {
        if (!manager->renderPassRunning || quads == 0) return;
        MeshBuffer* mesh = manager->getMeshBuffer(MeshBuffer::kFormatPosUvColor);
        pairsUsed = 1;
        for (uint32_t q = 0; q < quads; ++q) {
            if (mesh->getVB().checkSpace(4 * kVertexBytes, true)) ++pairsUsed;
            mesh->getIB().checkSpace(6 * 2, true);
            const uint32_t base = mesh->getVB().getCurPos() / kVertexBytes;
            for (uint32_t v = 0; v < 4; ++v) writeVertex(mesh->getVB(), base + v);
            const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
            for (uint16_t i : indices) mesh->getIB().writeUint16(static_cast<uint16_t>(base + i));
        }
    }
    uint32_t getRenderOrder() const override { return 0; }

    MiddlewareManager* manager;
    uint32_t quads = 0;
    uint32_t pairsUsed = 0;
};

}  // namespace

using MeshBufferTest = orvel::testsupport::GLTest;

TEST_F(MeshBufferTest, PassingTheVertexMaximumMovesToTheNextPair) {
    MeshBuffer mesh(MeshBuffer::kFormatPosUvColor);
    IOBuffer& vb = mesh.getVB();
    IOBuffer& ib = mesh.getIB();
    EXPECT_EQ(vb.getCapacity(), 1310700u);
    EXPECT_EQ(vb.getMaxSize(), 1310700u);
    EXPECT_EQ(ib.getCapacity(), 1024000u);
    EXPECT_EQ(mesh.getGLVB()->getCount(), 65535u);
    EXPECT_EQ(mesh.getGLIB()->getCount(), 512000u);

    // 65533 vertices and some indices, then 4 more vertices do not fit.
    const uint32_t vertices = 65533;
    ASSERT_FALSE(vb.checkSpace(vertices * kVertexBytes, true));
    for (uint32_t v = 0; v < vertices; ++v) writeVertex(vb, v);
    ASSERT_EQ(vb.getCurPos(), 1310660u);
    for (uint16_t i = 0; i < 300; ++i) ib.writeUint16(static_cast<uint16_t>(i * 3));
    const GLuint pair0Vertices = mesh.getGLVB()->getHandle();
    const GLuint pair0Indices = mesh.getGLIB()->getHandle();

    EXPECT_TRUE(vb.checkSpace(80, true));
    EXPECT_EQ(vb.getCurPos(), 0u);
    EXPECT_EQ(ib.getCurPos(), 0u);
    EXPECT_EQ(mesh.getBufferPos(), 1u);
    EXPECT_EQ(mesh.getPairCount(), 2u);
    EXPECT_EQ(vb.getCapacity(), 1311744u);
    EXPECT_NE(mesh.getGLVB()->getHandle(), pair0Vertices);

    // Pair 0 holds exactly what was written before the switch.
    std::vector<uint8_t> gpuVertices = readBack(GL_ARRAY_BUFFER, pair0Vertices, 1310660);
    float last[2];
    std::memcpy(last, gpuVertices.data() + (vertices - 1) * kVertexBytes, sizeof(last));
    EXPECT_EQ(last[0], float(vertices - 1));
    EXPECT_EQ(last[1], -float(vertices - 1));
    uint32_t colour;
    std::memcpy(&colour, gpuVertices.data() + 12345 * kVertexBytes + 16, 4);
    EXPECT_EQ(colour, 12345u);
    std::vector<uint8_t> gpuIndices = readBack(GL_ELEMENT_ARRAY_BUFFER, pair0Indices, 600);
    uint16_t index;
    std::memcpy(&index, gpuIndices.data() + 2 * 299, 2);
    EXPECT_EQ(index, 897);
}

TEST_F(MeshBufferTest, AFrameUploadsEachPairItUsedOnce) {
    struct Case {
        const char* what;
        uint32_t quads;
        uint32_t pairs;
    };
    const Case cases[] = {
        {"nothing written: nothing uploaded", 0, 0},
        {"one pair", 1000, 1},
        {"three pairs (16383 quads fit in one)", 40000, 3},
        {"back to one pair: no new GPU buffers", 10, 1},
    };
    MiddlewareManager manager;
    QuadWriter writer(&manager);
    manager.addMiddleware(&writer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writer.quads = c.quads;
        const uint32_t pairsBefore = c.quads ? manager.getMeshBuffer(5)->getPairCount() : 0;
        GLRecording rec;
        manager.render(0.0f);
        size_t uploads = 0;
        for (const auto& call : rec.callsOf("BufferData")) uploads += call.args[1] > 0 && call.args[2] != 0;
        for (const auto& call : rec.callsOf("BufferSubData")) uploads += call.args[2] > 0;
        EXPECT_EQ(uploads, 2 * c.pairs);
        if (c.quads) {
            EXPECT_EQ(writer.pairsUsed, c.pairs);
            EXPECT_EQ(manager.getMeshBuffer(5)->getPairCount(), std::max(pairsBefore, c.pairs));
        }
    }
    // A render step outside the pass writes nothing.
    MeshBuffer* mesh = manager.getMeshBuffer(5);
    mesh->reset();
    writer.render(0.0f);
    EXPECT_EQ(mesh->getVB().getCurPos(), 0u);
    manager.removeMiddleware(&writer);
}

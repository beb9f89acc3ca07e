// Vertex formats and the index and vertex buffers: layout, storage allocation,
// growth, refusals, and that GL never reads past the data it is given.
#include "GLTestSupport.h"

#include "base/NameHash.h"
#include "renderer/device/IndexBuffer.h"
#include "renderer/device/VertexBuffer.h"
#include "renderer/device/VertexFormat.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <vector>

using orvel::hashName;
using orvel::renderer::IndexBuffer;
using orvel::renderer::VertexBuffer;
using orvel::renderer::VertexFormat;
using orvel::testsupport::GLRecording;
using orvel::testsupport::GLTest;

namespace {

// Checks buffer and format behaviour from outside, through the getters, the text logged to stdout
// and the GL calls kept by a GLRecording. The format tests make no recording, while the buffer
// tests open one just before the calls they judge, or clear it, so that earlier uploads are not
// counted. In a recorded BufferData, args[1] is the size and args[2] the data pointer; in
// BufferSubData they are the offset and the size. Objects are reference counted: they start with
// one reference and end with release(), and destroy() before that frees the GL side but leaves the
// object usable.
TEST(VertexFormat, LaysAttributesOutInOrder) {
    VertexFormat* format = new VertexFormat({{"a_position", GL_FLOAT, 2}, {"a_color", GL_UNSIGNED_BYTE, 4, true}});
    // Two floats take 8 bytes and four unsigned bytes take 4, so a vertex is 12 bytes. The same 12
    // is the stride of both attributes, since they are interleaved in one buffer.
    EXPECT_EQ(format->getBytes(), 12u);
    const VertexFormat::Element* position = format->getElement(hashName("a_position"));
    const VertexFormat::Element* color = format->getElement(hashName("a_color"));
    ASSERT_NE(position, nullptr);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(position->offset, 0u);
    EXPECT_EQ(color->offset, 8u);
    EXPECT_EQ(position->stride, 12u);
    EXPECT_EQ(color->stride, 12u);
    EXPECT_EQ(color->bytes, 4u);
    EXPECT_EQ(color->stream, -1);
    EXPECT_TRUE(color->normalize);
    EXPECT_FALSE(position->normalize);
    // A name the format does not declare gives null, so callers must check before reading an
    // offset.
    EXPECT_EQ(format->getElement(hashName("a_uv0")), nullptr);
    format->release();
}

// 0x1234 is logged in decimal as 4660. Its size counts as 0, so a_y starts at offset 0 and its
// three shorts make the whole vertex 6 bytes.
TEST(VertexFormat, UnknownTypeTakesNoBytesButKeepsItsPlace) {
    testing::internal::CaptureStdout();
    VertexFormat* format = new VertexFormat({{"a_x", 0x1234, 2}, {"a_y", GL_SHORT, 3}});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("W/renderer (47): Unknown ATTR_TYPE: 4660\n"), std::string::npos) << out;
    EXPECT_EQ(format->getBytes(), 6u);
    ASSERT_NE(format->getElement(hashName("a_x")), nullptr);
    EXPECT_EQ(format->getElement(hashName("a_x"))->bytes, 0u);
    EXPECT_EQ(format->getElement(hashName("a_y"))->offset, 0u);
    // The names keep declaration order and include the attribute of unknown type, so positions in
    // this list still match the declaration.
    EXPECT_EQ(format->getNames(), (std::vector<std::string>{"a_x", "a_y"}));
    format->release();
}

TEST(VertexFormat, NameHashIsFnv1a) {
    // Published FNV-1a vectors.
    EXPECT_EQ(hashName(""), 2166136261u);
    // FNV-1a xors a byte in first and then multiplies by the prime. Multiplying first is FNV-1,
    // which gives a different value here, so this catches a swapped order.
    EXPECT_EQ(hashName("a"), 0xE40C292Cu);
    EXPECT_EQ(hashName("foobar"), 0xBF9CF968u);
}

using IndexBufferTest = GLTest;

TEST_F(IndexBufferTest, InitAllocatesTheStorageOfItsFormat) {
    GLRecording rec;
    IndexBuffer* buffer = new IndexBuffer();
    // Length and count agree: 6 indices of one byte are 6 bytes. With no data the storage is still
    // allocated at once, because the length is not 0.
    EXPECT_TRUE(buffer->init(nullptr, GL_UNSIGNED_BYTE, GL_STATIC_DRAW, nullptr, 6, 6));
    EXPECT_EQ(buffer->getBytesPerIndex(), 1u);
    EXPECT_EQ(buffer->getBytes(), 6u);
    EXPECT_NE(buffer->getHandle(), 0u);
    auto data = rec.callsOf("BufferData");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].args[1], 6);  // size
    EXPECT_EQ(data[0].args[2], 0);  // no data
    buffer->release();
}

TEST_F(IndexBufferTest, EmptyInitDefersStorageToTheFirstUpload) {
    GLRecording rec;
    IndexBuffer* buffer = new IndexBuffer();
    // A length of 0 with a count of 3 means that the size is known but nothing is there to upload,
    // so no GL storage is made yet.
    buffer->init(nullptr, GL_UNSIGNED_SHORT, GL_DYNAMIC_DRAW, nullptr, 0, 3);
    EXPECT_EQ(rec.count("BufferData"), 0u);
    const uint16_t indices[3] = {0, 1, 2};
    buffer->update(0, indices, sizeof(indices));
    auto data = rec.callsOf("BufferData");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].args[1], 6);
    // The three shorts cover the 6 pending bytes exactly, so the caller's array goes straight to
    // BufferData with no second copy. The pointer is compared as its address converted to double,
    // the form in which arguments are recorded.
    EXPECT_EQ(data[0].args[2], static_cast<double>(reinterpret_cast<uintptr_t>(indices)));
    buffer->release();
}

TEST_F(IndexBufferTest, GrowsOnlyAtOffsetZero) {
    IndexBuffer* buffer = new IndexBuffer();
    const uint16_t initial[2] = {0, 1};
    buffer->init(nullptr, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, initial, sizeof(initial), 2);
    const uint16_t more[4] = {0, 1, 2, 3};
    GLRecording rec;
    // 8 bytes into 4 bytes of storage at offset 0 replaces the whole content, so the buffer can be
    // reallocated. The count follows from the new size: 8 / 2 = 4 indices.
    buffer->update(0, more, sizeof(more));
    EXPECT_EQ(buffer->getBytes(), 8u);
    EXPECT_EQ(buffer->getCount(), 4u);
    EXPECT_EQ(rec.count("BufferData"), 1u);

    rec.clear();
    testing::internal::CaptureStdout();
    // Offset 4 plus 8 bytes ends at 12, past the 8 held. Growing here would lose the first 4
    // bytes, as BufferData discards the old content, so the update is refused and the size stays.
    buffer->update(4, more, sizeof(more));
    std::string out = testing::internal::GetCapturedStdout();
    // The whole log line is compared, including the number in brackets, so a change to the message
    // must be matched here.
    EXPECT_EQ(out, "E/renderer (94): Failed to update index buffer data, bytes exceed.\n");
    EXPECT_EQ(rec.count("BufferData") + rec.count("BufferSubData"), 0u);
    EXPECT_EQ(buffer->getBytes(), 8u);

    // Inside the storage: a plain range update.
    buffer->update(4, more, 4);
    auto sub = rec.callsOf("BufferSubData");
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_EQ(sub[0].args[1], 4);
    EXPECT_EQ(sub[0].args[2], 4);
    buffer->release();
}

TEST_F(IndexBufferTest, ShortDataIsNeverReadPastItsEnd) {
    // 100 indices of storage but only 4 bytes of data: GL gets the storage empty and
    // the 4 bytes copied in, never 200 bytes read from a 4-byte array.
    GLRecording rec;
    IndexBuffer* buffer = new IndexBuffer();
    const uint16_t two[2] = {0, 1};
    buffer->init(nullptr, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, two, sizeof(two), 100);
    auto data = rec.callsOf("BufferData");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].args[1], 200);
    EXPECT_EQ(data[0].args[2], 0);
    // The 4 bytes given go in at offset 0. The other 196 bytes of the storage stay undefined until
    // a later update fills them.
    auto sub = rec.callsOf("BufferSubData");
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_EQ(sub[0].args[1], 0);
    EXPECT_EQ(sub[0].args[2], 4);
    buffer->release();
}

TEST_F(IndexBufferTest, DestroyedOrOversizedBuffersAreRefused) {
    IndexBuffer* buffer = new IndexBuffer();
    buffer->init(nullptr, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0, 4);
    // destroy() drops the GL buffer and zeroes the handle, but the object lives on until
    // release(), so a late update must be met with a log line and not a GL call.
    buffer->destroy();
    EXPECT_EQ(buffer->getHandle(), 0u);
    const uint16_t indices[2] = {0, 1};
    testing::internal::CaptureStdout();
    buffer->update(0, indices, sizeof(indices));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "E/renderer (85): The buffer is destroyed\n");

    // 2^31 four-byte indices do not fit a 32-bit size.
    GLRecording rec;
    IndexBuffer* huge = new IndexBuffer();
    testing::internal::CaptureStdout();
    // 0x80000000 * 4 is 2^33, which wraps to 0 in 32 bits. The check comes before GenBuffers, so a
    // refused init leaves no GL object behind.
    EXPECT_FALSE(huge->init(nullptr, GL_UNSIGNED_INT, GL_STATIC_DRAW, nullptr, 0, 0x80000000u));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("too large"), std::string::npos);
    EXPECT_EQ(huge->getHandle(), 0u);
    EXPECT_EQ(rec.count("GenBuffers"), 0u);
    buffer->release();
    huge->release();
}

using VertexBufferTest = GLTest;

TEST_F(VertexBufferTest, InitUpdateAndGrowth) {
    VertexFormat* format = new VertexFormat({{"a_position", GL_FLOAT, 2}});
    VertexBuffer* buffer = new VertexBuffer();
    GLRecording rec;
    std::vector<float> four(8, 1.0f);
    EXPECT_TRUE(buffer->init(nullptr, format, GL_STATIC_DRAW, four.data(), 32, 4));
    EXPECT_EQ(buffer->getBytes(), 32u);
    // The buffer holds its own reference to the format: one from new, one from init.
    EXPECT_EQ(format->getReferenceCount(), 2u);
    EXPECT_EQ(rec.count("BufferData"), 1u);
    // The array binding is put back to 0 after an upload.
    auto binds = rec.callsOf("BindBuffer");
    ASSERT_FALSE(binds.empty());
    EXPECT_EQ(binds.back().args[1], 0);

    std::vector<float> six(12, 2.0f);
    // At 8 bytes a vertex, 48 bytes are 6 vertices. The update starts at offset 0, so the buffer
    // grows from 32 bytes.
    buffer->update(0, six.data(), 48);
    EXPECT_EQ(buffer->getBytes(), 48u);
    EXPECT_EQ(buffer->getCount(), 6u);

    rec.clear();
    testing::internal::CaptureStdout();
    // 8 + 48 = 56 bytes, past the 48 held, and the offset is not 0, so this cannot grow the
    // buffer.
    buffer->update(8, six.data(), 48);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("bytes exceed"), std::string::npos);
    EXPECT_EQ(rec.count("BufferSubData"), 0u);

    buffer->destroy();
    // destroy() gives the format reference back. The test's own reference keeps the format alive
    // until the end.
    EXPECT_EQ(format->getReferenceCount(), 1u);
    testing::internal::CaptureStdout();
    buffer->update(0, six.data(), 48);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "E/renderer (81): The buffer is destroyed\n");

    // Without a format there is no vertex size to work with.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(buffer->init(nullptr, nullptr, GL_STATIC_DRAW, nullptr, 0, 4));
    // The captured log is dropped; what counts here is that init returns false.
    testing::internal::GetCapturedStdout();
    buffer->release();
    format->release();
}

TEST_F(VertexBufferTest, ZeroLengthUpdateAllocatesPendingStorage) {
    VertexFormat* format = new VertexFormat({{"a_position", GL_FLOAT, 2}});
    VertexBuffer* buffer = new VertexBuffer();
    GLRecording rec;
    // Three vertices of two floats are 24 bytes, and BufferData is called during init itself. An
    // index buffer given no data and a length of 0 waits for its first update instead.
    buffer->init(nullptr, format, GL_STATIC_DRAW, nullptr, 0, 3);
    auto data = rec.callsOf("BufferData");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].args[1], 24);
    buffer->release();
    format->release();
}

}  // namespace

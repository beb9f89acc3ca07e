// The one seam between the graphics device and GL: a table of entry points that the
// device, the state cache and the WebGL binding call through, filled from GLEW on first
// use; a checking table (debug builds) and a recording table (tests and benchmarks),
// made from the same list, go in its place. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvel {
namespace gl {

// GL's scalar types, so that this header needs no GL header.
using GLenum = unsigned int;
using GLboolean = unsigned char;
using GLbitfield = unsigned int;
using GLint = int;
using GLuint = unsigned int;
using GLsizei = int;
using GLfloat = float;
using GLclampf = float;
using GLclampd = double;
using GLchar = char;
using GLubyte = unsigned char;
using GLstring = const GLubyte*;  // glGetString's result
using GLintptr = std::ptrdiff_t;
using GLsizeiptr = std::ptrdiff_t;

// X(return type, name without the "gl" prefix, parameter list, argument list).
// clang-format off
#define ORVEL_GL_FUNCTIONS(X)                                                                      \
    X(void, ActiveTexture, (GLenum texture), (texture))                                            \
    X(void, AttachShader, (GLuint program, GLuint shader), (program, shader))                      \
    X(void, BindAttribLocation, (GLuint program, GLuint index, const GLchar* name),                \
      (program, index, name))                                                                      \
    X(void, BindBuffer, (GLenum target, GLuint buffer), (target, buffer))                          \
    X(void, BindFramebuffer, (GLenum target, GLuint framebuffer), (target, framebuffer))           \
    X(void, BindRenderbuffer, (GLenum target, GLuint renderbuffer), (target, renderbuffer))        \
    X(void, BindTexture, (GLenum target, GLuint texture), (target, texture))                       \
    X(void, BindVertexArray, (GLuint array), (array))                                              \
    X(void, BlendColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a), (r, g, b, a))            \
    X(void, BlendEquation, (GLenum mode), (mode))                                                  \
    X(void, BlendEquationSeparate, (GLenum rgb, GLenum alpha), (rgb, alpha))                       \
    X(void, BlendFunc, (GLenum src, GLenum dst), (src, dst))                                       \
    X(void, BlendFuncSeparate, (GLenum src, GLenum dst, GLenum srcA, GLenum dstA),                 \
      (src, dst, srcA, dstA))                                                                      \
    X(void, BufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage),          \
      (target, size, data, usage))                                                                 \
    X(void, BufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data),    \
      (target, offset, size, data))                                                                \
    X(GLenum, CheckFramebufferStatus, (GLenum target), (target))                                   \
    X(void, Clear, (GLbitfield mask), (mask))                                                      \
    X(void, ClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a), (r, g, b, a))            \
    X(void, ClearDepth, (GLclampd depth), (depth))                                                 \
    X(void, ClearDepthf, (GLclampf depth), (depth))                                                \
    X(void, ClearStencil, (GLint s), (s))                                                          \
    X(void, ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))         \
    X(void, CompileShader, (GLuint shader), (shader))                                              \
    X(void, CompressedTexImage2D,                                                                  \
      (GLenum target, GLint level, GLenum internalFormat, GLsizei width, GLsizei height,           \
       GLint border, GLsizei imageSize, const void* data),                                         \
      (target, level, internalFormat, width, height, border, imageSize, data))                     \
    X(void, CompressedTexSubImage2D,                                                               \
      (GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, \
       GLsizei imageSize, const void* data),                                                       \
      (target, level, x, y, width, height, format, imageSize, data))                               \
    X(void, CopyTexImage2D,                                                                        \
      (GLenum target, GLint level, GLenum internalFormat, GLint x, GLint y, GLsizei width,         \
       GLsizei height, GLint border),                                                              \
      (target, level, internalFormat, x, y, width, height, border))                                \
    X(void, CopyTexSubImage2D,                                                                     \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width,  \
       GLsizei height),                                                                            \
      (target, level, xoffset, yoffset, x, y, width, height))                                      \
    X(GLuint, CreateProgram, (), ())                                                               \
    X(GLuint, CreateShader, (GLenum type), (type))                                                 \
    X(void, CullFace, (GLenum mode), (mode))                                                       \
    X(void, DeleteBuffers, (GLsizei n, const GLuint* names), (n, names))                           \
    X(void, DeleteFramebuffers, (GLsizei n, const GLuint* names), (n, names))                      \
    X(void, DeleteProgram, (GLuint program), (program))                                            \
    X(void, DeleteRenderbuffers, (GLsizei n, const GLuint* names), (n, names))                     \
    X(void, DeleteShader, (GLuint shader), (shader))                                               \
    X(void, DeleteTextures, (GLsizei n, const GLuint* names), (n, names))                          \
    X(void, DepthFunc, (GLenum func), (func))                                                      \
    X(void, DepthMask, (GLboolean flag), (flag))                                                   \
    X(void, DepthRange, (GLclampd zNear, GLclampd zFar), (zNear, zFar))                            \
    X(void, DepthRangef, (GLclampf zNear, GLclampf zFar), (zNear, zFar))                           \
    X(void, DetachShader, (GLuint program, GLuint shader), (program, shader))                      \
    X(void, Disable, (GLenum cap), (cap))                                                          \
    X(void, DisableVertexAttribArray, (GLuint index), (index))                                     \
    X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))           \
    X(void, DrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices),          \
      (mode, count, type, indices))                                                                \
    X(void, Enable, (GLenum cap), (cap))                                                           \
    X(void, EnableVertexAttribArray, (GLuint index), (index))                                      \
    X(void, Finish, (), ())                                                                        \
    X(void, Flush, (), ())                                                                         \
    X(void, FramebufferRenderbuffer,                                                               \
      (GLenum target, GLenum attachment, GLenum renderbufferTarget, GLuint renderbuffer),          \
      (target, attachment, renderbufferTarget, renderbuffer))                                      \
    X(void, FramebufferTexture2D,                                                                  \
      (GLenum target, GLenum attachment, GLenum texTarget, GLuint texture, GLint level),           \
      (target, attachment, texTarget, texture, level))                                             \
    X(void, FrontFace, (GLenum mode), (mode))                                                      \
    X(void, GenBuffers, (GLsizei n, GLuint * names), (n, names))                                   \
    X(void, GenFramebuffers, (GLsizei n, GLuint * names), (n, names))                              \
    X(void, GenRenderbuffers, (GLsizei n, GLuint * names), (n, names))                             \
    X(void, GenTextures, (GLsizei n, GLuint * names), (n, names))                                  \
    X(void, GenerateMipmap, (GLenum target), (target))                                             \
    X(void, GetActiveAttrib,                                                                       \
      (GLuint program, GLuint index, GLsizei bufSize, GLsizei * length, GLint * size,              \
       GLenum * type, GLchar * name),                                                              \
      (program, index, bufSize, length, size, type, name))                                         \
    X(void, GetActiveUniform,                                                                      \
      (GLuint program, GLuint index, GLsizei bufSize, GLsizei * length, GLint * size,              \
       GLenum * type, GLchar * name),                                                              \
      (program, index, bufSize, length, size, type, name))                                         \
    X(void, GetAttachedShaders,                                                                    \
      (GLuint program, GLsizei maxCount, GLsizei * count, GLuint * shaders),                       \
      (program, maxCount, count, shaders))                                                         \
    X(GLint, GetAttribLocation, (GLuint program, const GLchar* name), (program, name))             \
    X(void, GetBooleanv, (GLenum pname, GLboolean * data), (pname, data))                          \
    X(void, GetBufferParameteriv, (GLenum target, GLenum pname, GLint * value),                    \
      (target, pname, value))                                                                      \
    X(GLenum, GetError, (), ())                                                                    \
    X(void, GetFloatv, (GLenum pname, GLfloat * data), (pname, data))                              \
    X(void, GetFramebufferAttachmentParameteriv,                                                   \
      (GLenum target, GLenum attachment, GLenum pname, GLint * value),                             \
      (target, attachment, pname, value))                                                          \
    X(void, GetIntegerv, (GLenum pname, GLint * data), (pname, data))                              \
    X(void, GetProgramInfoLog, (GLuint program, GLsizei bufSize, GLsizei * length, GLchar * log),  \
      (program, bufSize, length, log))                                                             \
    X(void, GetProgramiv, (GLuint program, GLenum pname, GLint * value), (program, pname, value))  \
    X(void, GetRenderbufferParameteriv, (GLenum target, GLenum pname, GLint * value),              \
      (target, pname, value))                                                                      \
    X(void, GetShaderInfoLog, (GLuint shader, GLsizei bufSize, GLsizei * length, GLchar * log),    \
      (shader, bufSize, length, log))                                                              \
    X(void, GetShaderSource, (GLuint shader, GLsizei bufSize, GLsizei * length, GLchar * source),  \
      (shader, bufSize, length, source))                                                           \
    X(void, GetShaderiv, (GLuint shader, GLenum pname, GLint * value), (shader, pname, value))     \
    X(GLstring, GetString, (GLenum name), (name))                                            \
    X(void, GetTexParameterfv, (GLenum target, GLenum pname, GLfloat * value),                     \
      (target, pname, value))                                                                      \
    X(GLint, GetUniformLocation, (GLuint program, const GLchar* name), (program, name))            \
    X(void, GetUniformfv, (GLuint program, GLint location, GLfloat * value),                       \
      (program, location, value))                                                                  \
    X(void, GetUniformiv, (GLuint program, GLint location, GLint * value),                         \
      (program, location, value))                                                                  \
    X(void, GetVertexAttribPointerv, (GLuint index, GLenum pname, void** pointer),                 \
      (index, pname, pointer))                                                                     \
    X(void, GetVertexAttribfv, (GLuint index, GLenum pname, GLfloat * value),                      \
      (index, pname, value))                                                                       \
    X(void, GetVertexAttribiv, (GLuint index, GLenum pname, GLint * value), (index, pname, value)) \
    X(void, Hint, (GLenum target, GLenum mode), (target, mode))                                    \
    X(GLboolean, IsBuffer, (GLuint name), (name))                                                  \
    X(GLboolean, IsEnabled, (GLenum cap), (cap))                                                   \
    X(GLboolean, IsFramebuffer, (GLuint name), (name))                                             \
    X(GLboolean, IsProgram, (GLuint name), (name))                                                 \
    X(GLboolean, IsRenderbuffer, (GLuint name), (name))                                            \
    X(GLboolean, IsShader, (GLuint name), (name))                                                  \
    X(GLboolean, IsTexture, (GLuint name), (name))                                                 \
    X(void, LineWidth, (GLfloat width), (width))                                                   \
    X(void, LinkProgram, (GLuint program), (program))                                              \
    X(void, PixelStorei, (GLenum pname, GLint param), (pname, param))                              \
    X(void, PolygonOffset, (GLfloat factor, GLfloat units), (factor, units))                       \
    X(void, ReadPixels,                                                                            \
      (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels), \
      (x, y, width, height, format, type, pixels))                                                 \
    X(void, ReleaseShaderCompiler, (), ())                                                         \
    X(void, RenderbufferStorage,                                                                   \
      (GLenum target, GLenum internalFormat, GLsizei width, GLsizei height),                       \
      (target, internalFormat, width, height))                                                     \
    X(void, SampleCoverage, (GLclampf value, GLboolean invert), (value, invert))                   \
    X(void, Scissor, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))     \
    X(void, ShaderSource,                                                                          \
      (GLuint shader, GLsizei count, const GLchar* const* strings, const GLint* lengths),          \
      (shader, count, strings, lengths))                                                           \
    X(void, StencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask))                 \
    X(void, StencilFuncSeparate, (GLenum face, GLenum func, GLint ref, GLuint mask),               \
      (face, func, ref, mask))                                                                     \
    X(void, StencilMask, (GLuint mask), (mask))                                                    \
    X(void, StencilMaskSeparate, (GLenum face, GLuint mask), (face, mask))                         \
    X(void, StencilOp, (GLenum fail, GLenum zFail, GLenum zPass), (fail, zFail, zPass))            \
    X(void, StencilOpSeparate, (GLenum face, GLenum fail, GLenum zFail, GLenum zPass),             \
      (face, fail, zFail, zPass))                                                                  \
    X(void, TexImage2D,                                                                            \
      (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,            \
       GLint border, GLenum format, GLenum type, const void* pixels),                              \
      (target, level, internalFormat, width, height, border, format, type, pixels))                \
    X(void, TexParameterf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param))   \
    X(void, TexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param))     \
    X(void, TexSubImage2D,                                                                         \
      (GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, \
       GLenum type, const void* pixels),                                                           \
      (target, level, x, y, width, height, format, type, pixels))                                  \
    X(void, Uniform1f, (GLint location, GLfloat v), (location, v))                                 \
    X(void, Uniform1fv, (GLint location, GLsizei count, const GLfloat* v), (location, count, v))   \
    X(void, Uniform1i, (GLint location, GLint v), (location, v))                                   \
    X(void, Uniform1iv, (GLint location, GLsizei count, const GLint* v), (location, count, v))     \
    X(void, Uniform2f, (GLint location, GLfloat x, GLfloat y), (location, x, y))                   \
    X(void, Uniform2fv, (GLint location, GLsizei count, const GLfloat* v), (location, count, v))   \
    X(void, Uniform2i, (GLint location, GLint x, GLint y), (location, x, y))                       \
    X(void, Uniform2iv, (GLint location, GLsizei count, const GLint* v), (location, count, v))     \
    X(void, Uniform3f, (GLint location, GLfloat x, GLfloat y, GLfloat z), (location, x, y, z))     \
    X(void, Uniform3fv, (GLint location, GLsizei count, const GLfloat* v), (location, count, v))   \
    X(void, Uniform3i, (GLint location, GLint x, GLint y, GLint z), (location, x, y, z))           \
    X(void, Uniform3iv, (GLint location, GLsizei count, const GLint* v), (location, count, v))     \
    X(void, Uniform4f, (GLint location, GLfloat x, GLfloat y, GLfloat z, GLfloat w),               \
      (location, x, y, z, w))                                                                      \
    X(void, Uniform4fv, (GLint location, GLsizei count, const GLfloat* v), (location, count, v))   \
    X(void, Uniform4i, (GLint location, GLint x, GLint y, GLint z, GLint w),                       \
      (location, x, y, z, w))                                                                      \
    X(void, Uniform4iv, (GLint location, GLsizei count, const GLint* v), (location, count, v))     \
    X(void, UniformMatrix2fv,                                                                      \
      (GLint location, GLsizei count, GLboolean transpose, const GLfloat* v),                      \
      (location, count, transpose, v))                                                             \
    X(void, UniformMatrix3fv,                                                                      \
      (GLint location, GLsizei count, GLboolean transpose, const GLfloat* v),                      \
      (location, count, transpose, v))                                                             \
    X(void, UniformMatrix4fv,                                                                      \
      (GLint location, GLsizei count, GLboolean transpose, const GLfloat* v),                      \
      (location, count, transpose, v))                                                             \
    X(void, UseProgram, (GLuint program), (program))                                               \
    X(void, ValidateProgram, (GLuint program), (program))                                          \
    X(void, VertexAttrib1f, (GLuint index, GLfloat x), (index, x))                                 \
    X(void, VertexAttrib1fv, (GLuint index, const GLfloat* v), (index, v))                         \
    X(void, VertexAttrib2f, (GLuint index, GLfloat x, GLfloat y), (index, x, y))                   \
    X(void, VertexAttrib2fv, (GLuint index, const GLfloat* v), (index, v))                         \
    X(void, VertexAttrib3f, (GLuint index, GLfloat x, GLfloat y, GLfloat z), (index, x, y, z))     \
    X(void, VertexAttrib3fv, (GLuint index, const GLfloat* v), (index, v))                         \
    X(void, VertexAttrib4f, (GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w),            \
      (index, x, y, z, w))                                                                         \
    X(void, VertexAttrib4fv, (GLuint index, const GLfloat* v), (index, v))                         \
    X(void, VertexAttribPointer,                                                                   \
      (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,                \
       const void* pointer),                                                                       \
      (index, size, type, normalized, stride, pointer))                                            \
    X(void, Viewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))
// clang-format on

// One pointer per entry point. The same indirect call GLEW itself makes, so the
// seam costs nothing on the real path.
struct Functions {
#define ORVEL_GL_FIELD(ret, name, params, args) ret(*name) params;
    ORVEL_GL_FUNCTIONS(ORVEL_GL_FIELD)
#undef ORVEL_GL_FIELD
};

// The table every GL user calls through. Until it is loaded each entry loads the
// whole table from GLEW (the window initialises GLEW before any GL call) and then
// forwards, so no start-up call is needed.
extern Functions fn;

// Fills the table from GLEW for the current context. An entry point the driver lacks
// becomes a stub that logs its name once and returns 0. In ThreadSanitizer builds the
// uploads and read-backs (buffer data, texture images, glReadPixels) first declare to the
// tool the bytes of ours GL reads or writes, which it cannot see inside the driver.
// False, with the table left unloaded, when GLEW has not been initialised.
bool load();

// Checking mode: after every call through the table, glGetError is read until GL has no
// error left; each error is counted and kept for the program's own glGetError, so
// WebGL's getError still reports it. One the program has not read by its next GL call
// (or by the end) is logged with the call, its arguments and that next call:
// "E/renderer: GL error 0x0500 (GL_INVALID_ENUM) after glDisable(4660), not read before
// glClear". On from the first GL call in builds with the CMake option ORVEL_GL_CHECK, or
// in a debug build run with the environment variable ORVEL_GL_CHECK=1; tests start it in
// any build. With ORVEL_GL_CHECK_LOG naming a file, the mode's lines are appended there
// too (test harnesses keep a program's output to themselves). A recording started later
// sits on top of the mode.
namespace checking {
void start();
void stop();
bool isActive();
// Errors found since the process started, and those of them logged as not read.
size_t errorCount();
size_t unreadErrorCount();
}  // namespace checking

namespace testing {

// One recorded call: the entry-point name and its arguments as numbers (pointers as
// their address).
struct Call {
    const char* name;
    std::vector<double> args;
};

enum class Mode : uint8_t {
    COUNT,   // count calls only (cheap enough for benchmarks)
    RECORD,  // keep every call with its arguments
};

// Swaps in the recording table. With forward set every call also reaches the table
// that was installed before (real GL); without it nothing reaches GL and every call
// returns 0. Nested starts are not supported.
void startRecording(Mode mode, bool forward);
// Puts back the table that was installed before startRecording.
void stopRecording();
bool isRecording();
void clearCalls();
size_t callCount();
const std::vector<Call>& calls();
// Names of the recorded calls in order, for compact assertions.
std::vector<const char*> callNames();
size_t countOf(const char* name);

}  // namespace testing
}  // namespace gl
}  // namespace orvel

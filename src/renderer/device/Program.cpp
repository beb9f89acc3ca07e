// Shader compilation, linking and reflection, and the per-type uniform setters.
// Main thread only.
#include "renderer/device/Program.h"

#include "base/Log.h"
#include "base/NameHash.h"
#include "base/Narrow.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/GLStateCache.h"

#include <GL/glew.h>

#include <algorithm>
#include <vector>

namespace orvel {
namespace renderer {

namespace {
// Builds a GL program from two source strings and records what it declares, so that stored bytes
// can later be pushed to each uniform in the right type. init only keeps the sources; link
// compiles them, links, and walks the active attributes and uniforms. For each uniform setterFor
// looks up a function in kSetters, and setUniform later limits the element count to the declared
// size and to the bytes given before calling it. The setters convert between floats and integers
// through two scratch vectors shared by all programs, which relies on a single thread.
constexpr char kCompileFailed[] = "E/renderer (86): ERROR: Failed to compile shader:\n%s\n";
constexpr char kCompileLog[] = "E/renderer (89): %s\n";
constexpr char kLinkFailed[] = "E/renderer (293): ERROR: Failed to link program: %u\n";
constexpr char kLinkLog[] = "E/renderer (295): %s\n";
constexpr char kUniformError[] = "E/renderer (371): error: 0x%x  uniformName: %s\n";
constexpr char kNoSetter[] = "W/renderer: Uniform %s has GL type 0x%x, which cannot be set\n";
constexpr char kValueTooSmall[] = "W/renderer: Uniform %s gets %zu bytes, %zu needed\n";

// Process-wide: every init takes the next id.
uint32_t nextProgramId = 0;

// Scratch for converting between stored and declared element types.
std::vector<GLfloat> floatScratch;
std::vector<GLint> intScratch;

// n values of value as floats, converted when the stored data holds integers.
const GLfloat* asFloats(const void* value, uint8_t elementType, size_t n) {
    // Stored floats pass through without a copy. Converted values live in floatScratch, so the
    // returned pointer holds only until the next conversion; asInts works the same way with
    // intScratch.
    if (elementType != Program::kElementInt) return static_cast<const GLfloat*>(value);
    const int32_t* ints = static_cast<const int32_t*>(value);
    floatScratch.resize(n);
    for (size_t i = 0; i < n; ++i) floatScratch[i] = static_cast<GLfloat>(ints[i]);
    return floatScratch.data();
}

// n values of value as integers, truncating stored floats toward zero.
const GLint* asInts(const void* value, uint8_t elementType, size_t n) {
    if (elementType == Program::kElementInt) return static_cast<const GLint*>(value);
    const float* floats = static_cast<const float*>(value);
    intScratch.resize(n);
    for (size_t i = 0; i < n; ++i) intScratch[i] = toInt32(floats[i]);
    return intScratch.data();
}

// The count is ignored here and in setFloat1: the table uses both only for uniforms that are not
// arrays, where setUniform passes 1.
void setInt1(int32_t location, int32_t, const void* value, uint8_t elementType) {
    gl::fn.Uniform1i(location, asInts(value, elementType, 1)[0]);
}
void setFloat1(int32_t location, int32_t, const void* value, uint8_t elementType) {
    gl::fn.Uniform1f(location, asFloats(value, elementType, 1)[0]);
}

// count is in vectors, not numbers: 3 elements with N = 2 read 6 stored values.
template <int N>
void setIntN(int32_t location, int32_t count, const void* value, uint8_t elementType) {
    const GLint* v = asInts(value, elementType, static_cast<size_t>(count) * N);
    if constexpr (N == 1) gl::fn.Uniform1iv(location, count, v);
    if constexpr (N == 2) gl::fn.Uniform2iv(location, count, v);
    if constexpr (N == 3) gl::fn.Uniform3iv(location, count, v);
    if constexpr (N == 4) gl::fn.Uniform4iv(location, count, v);
}

template <int N>
void setFloatN(int32_t location, int32_t count, const void* value, uint8_t elementType) {
    const GLfloat* v = asFloats(value, elementType, static_cast<size_t>(count) * N);
    if constexpr (N == 1) gl::fn.Uniform1fv(location, count, v);
    if constexpr (N == 2) gl::fn.Uniform2fv(location, count, v);
    if constexpr (N == 3) gl::fn.Uniform3fv(location, count, v);
    if constexpr (N == 4) gl::fn.Uniform4fv(location, count, v);
}

// Each element is N * N values. GL_FALSE means no transpose, so the stored matrix must already be
// laid out column by column.
template <int N>
void setMatrix(int32_t location, int32_t count, const void* value, uint8_t elementType) {
    const GLfloat* v = asFloats(value, elementType, static_cast<size_t>(count) * N * N);
    if constexpr (N == 2) gl::fn.UniformMatrix2fv(location, count, GL_FALSE, v);
    if constexpr (N == 3) gl::fn.UniformMatrix3fv(location, count, GL_FALSE, v);
    if constexpr (N == 4) gl::fn.UniformMatrix4fv(location, count, GL_FALSE, v);
}

// The single-value and array setter tables: fixed before any program links.
struct SetterEntry {
    uint32_t glType;
    Program::Setter single;
    Program::Setter array;
    uint32_t components;
};

// components must equal the number of 32-bit values the setter reads per element, because
// setUniform bounds the count with it; a smaller number would let the setter read past the stored
// value. Samplers use the integer setters since their value is a texture unit index.
const SetterEntry kSetters[] = {
    {GL_INT, setInt1, setIntN<1>, 1},
    {GL_FLOAT, setFloat1, setFloatN<1>, 1},
    {GL_BOOL, setInt1, setIntN<1>, 1},
    {GL_SAMPLER_2D, setInt1, setIntN<1>, 1},
    {GL_SAMPLER_CUBE, setInt1, setIntN<1>, 1},
    {GL_FLOAT_VEC2, setFloatN<2>, setFloatN<2>, 2},
    {GL_FLOAT_VEC3, setFloatN<3>, setFloatN<3>, 3},
    {GL_FLOAT_VEC4, setFloatN<4>, setFloatN<4>, 4},
    {GL_INT_VEC2, setIntN<2>, setIntN<2>, 2},
    {GL_BOOL_VEC2, setIntN<2>, setIntN<2>, 2},
    {GL_INT_VEC3, setIntN<3>, setIntN<3>, 3},
    {GL_BOOL_VEC3, setIntN<3>, setIntN<3>, 3},
    {GL_INT_VEC4, setIntN<4>, setIntN<4>, 4},
    {GL_BOOL_VEC4, setIntN<4>, setIntN<4>, 4},
    {GL_FLOAT_MAT2, setMatrix<2>, setMatrix<2>, 4},
    {GL_FLOAT_MAT3, setMatrix<3>, setMatrix<3>, 9},
    {GL_FLOAT_MAT4, setMatrix<4>, setMatrix<4>, 16},
};

std::string shaderInfoLog(GLuint shader) {
    GLint length = 0;
    gl::fn.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length < 1) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    gl::fn.GetShaderInfoLog(shader, length, nullptr, &text[0]);
    // GL's length includes the terminating zero, so the text is cut at the first zero byte;
    // otherwise the string would carry it.
    text.resize(std::min(text.size(), std::char_traits<char>::length(text.c_str())));
    return text;
}

std::string programInfoLog(GLuint program) {
    GLint length = 0;
    gl::fn.GetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length < 1) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    gl::fn.GetProgramInfoLog(program, length, nullptr, &text[0]);
    text.resize(std::min(text.size(), std::char_traits<char>::length(text.c_str())));
    return text;
}

// On success the caller owns the shader and must delete it; on failure it gets 0 and has nothing
// to free.
bool compileShader(GLenum type, const std::string& source, GLuint* shaderOut) {
    GLuint shader = gl::fn.CreateShader(type);
    const GLchar* text = source.c_str();
    // Null lengths make GL read the source up to its first zero byte.
    gl::fn.ShaderSource(shader, 1, &text, nullptr);
    gl::fn.CompileShader(shader);
    GLint status = GL_FALSE;
    gl::fn.GetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) {
        *shaderOut = shader;
        return true;
    }
    // The log prints the source as GL holds it, read back from the shader, so this must come
    // before the shader is deleted.
    GLint sourceLength = 0;
    gl::fn.GetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &sourceLength);
    std::string readBack;
    if (sourceLength > 0) {
        readBack.assign(static_cast<size_t>(sourceLength), '\0');
        gl::fn.GetShaderSource(shader, sourceLength, nullptr, &readBack[0]);
        readBack.resize(std::char_traits<char>::length(readBack.c_str()));
    }
    printDebugLog(kCompileFailed, readBack.c_str());
    printDebugLog(kCompileLog, shaderInfoLog(shader).c_str());
    // The failed shader is not kept.
    gl::fn.DeleteShader(shader);
    *shaderOut = 0;
    return false;
}

}  // namespace

// A type missing from the table clears both outputs, which makes setUniform return at once for
// that uniform.
bool Program::setterFor(uint32_t glType, bool array, Setter* setter, uint32_t* components) {
    for (const SetterEntry& entry : kSetters) {
        if (entry.glType == glType) {
            *setter = array ? entry.array : entry.single;
            *components = entry.components;
            return true;
        }
    }
    *setter = nullptr;
    *components = 0;
    return false;
}

// glUniform calls write to the program in use, so the owning program must be current before this
// is called.
void Program::Uniform::setUniform(const void* value, size_t bytes, uint8_t elementType, uint32_t count) const {
    if (!setter || !value || components == 0) return;
    uint32_t n = count;
    // A single uniform takes one element whatever count says, and an array takes no more than its
    // declared size.
    if (size == -1) n = 1;
    else if (size >= 1) n = std::min(static_cast<uint32_t>(size), count);
    size_t elementBytes = static_cast<size_t>(components) * 4;
    // Whole elements only. For a vec4 array of size 4 with count 4 and 40 bytes, an element is 16
    // bytes, so 2 are available: the shortfall is logged and 2 are pushed. Fewer than 16 bytes
    // push nothing.
    size_t available = bytes / elementBytes;
    if (available < n) {
        printDebugLog(kValueTooSmall, name.c_str(), bytes, static_cast<size_t>(n) * elementBytes);
        if (available == 0) return;
        n = static_cast<uint32_t>(available);
    }
    setter(location, static_cast<int32_t>(std::min<uint32_t>(n, INT32_MAX)), value, elementType);
}

Program::~Program() { glstate::deleteProgram(_glID); }

// Clearing _linked lets link run again. The id changes at once, but an earlier GL program and its
// records stay until a new link succeeds.
bool Program::init(DeviceGraphics* device, const std::string& vertexSource, const std::string& fragmentSource) {
    _device = device;
    _vertexSource = vertexSource;
    _fragmentSource = fragmentSource;
    _id = nextProgramId++;
    _linked = false;
    return true;
}

// A failed compile or link returns with _linked still false and any earlier program and records
// untouched, so the next call tries again from the stored sources.
void Program::link() {
    if (_linked) return;

    GLuint vertexShader = 0;
    if (!compileShader(GL_VERTEX_SHADER, _vertexSource, &vertexShader)) return;
    GLuint fragmentShader = 0;
    if (!compileShader(GL_FRAGMENT_SHADER, _fragmentSource, &fragmentShader)) {
        // The vertex shader compiled but no program holds it yet, so it has to be freed here.
        gl::fn.DeleteShader(vertexShader);
        return;
    }

    GLuint program = gl::fn.CreateProgram();
    gl::fn.AttachShader(program, vertexShader);
    gl::fn.AttachShader(program, fragmentShader);
    gl::fn.LinkProgram(program);
    GLint status = GL_FALSE;
    gl::fn.GetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        printDebugLog(kLinkFailed, program);
        printDebugLog(kLinkLog, programInfoLog(program).c_str());
        gl::fn.DeleteShader(vertexShader);
        gl::fn.DeleteShader(fragmentShader);
        // This program never reached _glID, so the destructor would not delete it.
        glstate::deleteProgram(program);
        return;
    }
    // GL only marks an attached shader for deletion and frees it once the program is deleted, so
    // the linked program is not affected.
    gl::fn.DeleteShader(vertexShader);
    gl::fn.DeleteShader(fragmentShader);
    // A program initialised again after a link replaces its GL program and records.
    if (_glID != 0) glstate::deleteProgram(_glID);
    _glID = program;
    _attributes.clear();
    _uniforms.clear();

    GLint count = 0;
    GLint maxLength = 0;
    gl::fn.GetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &count);
    gl::fn.GetProgramiv(program, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &maxLength);
    if (count > 0 && maxLength > 0) {
        // The extra byte leaves room for a terminator written after each query, so the name always
        // ends inside the buffer.
        std::vector<GLchar> name(static_cast<size_t>(maxLength) + 1, '\0');
        for (GLint i = 0; i < count; ++i) {
            Attribute attribute;
            GLint size = 0;
            GLenum type = 0;
            gl::fn.GetActiveAttrib(program, static_cast<GLuint>(i), maxLength, nullptr, &size, &type, name.data());
            name[static_cast<size_t>(maxLength)] = '\0';
            attribute.name = name.data();
            attribute.hash = hashName(attribute.name);
            attribute.size = size;
            attribute.type = type;
            attribute.location = gl::fn.GetAttribLocation(program, name.data());
            _attributes.push_back(std::move(attribute));
        }
    }

    // Reset so that a query that writes nothing reads as no uniforms, not as the attribute numbers
    // left from above.
    count = 0;
    maxLength = 0;
    gl::fn.GetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    gl::fn.GetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    if (count > 0 && maxLength > 0) {
        std::vector<GLchar> name(static_cast<size_t>(maxLength) + 1, '\0');
        for (GLint i = 0; i < count; ++i) {
            Uniform uniform;
            GLint size = 0;
            GLenum type = 0;
            gl::fn.GetActiveUniform(program, static_cast<GLuint>(i), maxLength, nullptr, &size, &type, name.data());
            name[static_cast<size_t>(maxLength)] = '\0';
            std::string fullName = name.data();
            bool isArray = false;
            // Even the shortest array name, such as a[0], needs 5 bytes with its terminator, so a
            // limit of 3 or less cannot hold one.
            if (maxLength > 3) {
                size_t bracket = fullName.rfind('[');
                if (bracket != std::string::npos) {
                    fullName.resize(bracket);
                    isArray = true;
                }
            }
            uniform.name = fullName;
            // The hash is taken after the suffix is cut, so a lookup by the plain name finds the
            // array.
            uniform.hash = hashName(uniform.name);
            // GL accepts an array's name without [0] and returns the location of its first
            // element.
            uniform.location = gl::fn.GetUniformLocation(program, uniform.name.c_str());
            // GL keeps an error until it is read, so the code logged here can come from an earlier
            // call.
            GLenum error = gl::fn.GetError();
            if (error != GL_NO_ERROR) printDebugLog(kUniformError, error, uniform.name.c_str());
            uniform.type = type;
            // weights[0] reported with size 4 is stored as weights with size 4, and setUniform
            // then allows up to 4 elements. The -1 of a plain uniform keeps it apart from an array
            // of size 1.
            uniform.size = isArray ? size : -1;
            // A uniform without a setter is still recorded, so it shows up in getUniforms but
            // ignores values.
            if (!setterFor(type, isArray, &uniform.setter, &uniform.components)) {
                printDebugLog(kNoSetter, uniform.name.c_str(), type);
            }
            _uniforms.push_back(std::move(uniform));
        }
    }
    // Set last, once both lists are complete, so isLinked also means the records can be read.
    _linked = true;
}

}  // namespace renderer
}  // namespace orvel

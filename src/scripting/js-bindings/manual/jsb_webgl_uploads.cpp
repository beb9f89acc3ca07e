// The WebGL binding's uploads: buffer data, texImage2D and texSubImage2D (their
// checks against the script's view, the unpack alignment, and flipped or
// premultiplied copies), the read-back check of readPixels, and shader text turned
// into desktop GLSL. Main thread only, with the GL context current.
#include "scripting/js-bindings/manual/jsb_webgl_uploads.h"

#include "renderer/device/GLFunctions.h"
#include "renderer/device/GLStateCache.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_webgl_args.h"
#include "scripting/js-bindings/manual/jsb_webgl_objects.h"
#include "scripting/js-bindings/manual/jsb_webgl_pixels.h"

// GL's enum values only; every call goes through orvel::gl.
#include <GL/glew.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace gl = orvel::gl;
using namespace jsb_webgl;

namespace {

GLint getInteger(GLenum pname) {
    GLint value = 0;
    gl::fn.GetIntegerv(pname, &value);
    return value;
}

// GL's unpack state with the alignment an upload reads at.
PixelStore unpackStore(GLint alignment) {
    PixelStore store;
    store.alignment = alignment;
    store.rowLength = getInteger(GL_UNPACK_ROW_LENGTH);
    store.skipPixels = getInteger(GL_UNPACK_SKIP_PIXELS);
    store.skipRows = getInteger(GL_UNPACK_SKIP_ROWS);
    return store;
}

// The bytes an upload reads at the given alignment and GL's other unpack state;
// false when they do not fit in a view of size bytes.
bool uploadFits(GLint width, GLint height, GLenum format, GLenum type, GLint alignment, GLsizeiptr size,
                size_t* needed) {
    uint64_t bytes = 0;
    *needed = 0;
    if (!rectangleBytes(width, height, uploadBytesPerPixel(format, type), unpackStore(alignment), &bytes)) return false;
    if (bytes > static_cast<uint64_t>(size)) return false;
    *needed = static_cast<size_t>(bytes);
    return true;
}

// Flipped or premultiplied pixels are prepared here, never in the script's own
// array. Reused across uploads; a large one is let go after its upload.
std::vector<uint8_t> uploadScratch;
constexpr size_t kUploadScratchKeptBytes = 4u << 20;

// texImage2D and texSubImage2D share their checks and the upload preparation.
struct UploadLines {
    const char* function;
    int count, args, format, type, internalFormat, tooShort;
};

bool upload(se::State& s, bool sub, const UploadLines& lines) {
    const se::ValueArray& args = s.args();
    if (args.size() != 10) return countError(lines.count, lines.function);
    bool ok = true;
    GLenum target = 0, format = 0, type = 0, alignment = 0;
    GLint level = 0, a2 = 0, a3 = 0, width = 0, height = 0, a6 = 0;
    uint8_t* pixels = nullptr;
    GLsizeiptr size = 0;
    ok &= readEnum(args[0], &target);
    ok &= readInt(args[1], &level);
    ok &= readInt(args[2], &a2);  // internalformat, or xoffset
    ok &= readInt(args[3], sub ? &a3 : &width);
    ok &= readInt(args[4], sub ? &width : &height);
    ok &= readInt(args[5], sub ? &height : &a6);  // border for texImage2D
    ok &= readEnum(args[6], &format);
    ok &= readEnum(args[7], &type);
    ok &= readView(args[8], &pixels, &size);
    ok &= readEnum(args[9], &alignment);
    if (!ok) return argumentError(lines.args, lines.function);
    if (!isBaseFormat(format)) return checkFailed(lines.format, GL_INVALID_ENUM, lines.function);
    if (type != GL_UNSIGNED_BYTE && !isPackedType(type))
        return checkFailed(lines.type, GL_INVALID_ENUM, lines.function);
    if (!sub && static_cast<GLenum>(a2) != format) {
        return checkFailed(lines.internalFormat, GL_INVALID_OPERATION, lines.function);
    }
    // Rows are read at this alignment; GL keeps its own for a value it refuses.
    const GLint unpackAlignment = alignment > 0 ? static_cast<GLint>(alignment) : unpackAlignmentFor(width, format);
    const GLint effective = isAlignment(unpackAlignment) ? unpackAlignment : getInteger(GL_UNPACK_ALIGNMENT);
    size_t needed = 0;
    if (pixels && !uploadFits(width, height, format, type, effective, size, &needed)) {
        return checkFailed(lines.tooShort, GL_INVALID_OPERATION, lines.function);
    }
    // The alignment is set before the flip, which lays the rows out with it.
    orvel::glstate::pixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
    const uint8_t* data = pixels;
    if (pixels && needed > 0 && (orvel::glstate::isFlipY() || orvel::glstate::isPremultiplyAlpha())) {
        uploadScratch.assign(pixels, pixels + needed);
        orvel::glstate::prepareImageData(format, static_cast<uint32_t>(width), static_cast<uint32_t>(height), needed,
                                         uploadScratch.data());
        data = uploadScratch.data();
    }
    if (sub) {
        gl::fn.TexSubImage2D(target, level, a2, a3, width, height, format, type, data);
    } else {
        gl::fn.TexImage2D(target, level, a2, width, height, a6, format, type, data);
    }
    if (uploadScratch.capacity() > kUploadScratchKeptBytes) std::vector<uint8_t>().swap(uploadScratch);
    return true;
}

// WebGL shaders as desktop GLSL 1.20. Our #version takes the place of the
// shader's own, which may follow comments and blank lines; GL_ES, a macro name GL
// reserves, becomes one of ours; the ES limits come from desktop GL's; precision
// statements and qualifiers go, their white space and line breaks stay. A #line
// after our lines keeps GL's log pointing at the shader's own lines.
constexpr const char kShaderVersion[] = "#version 120\n";
constexpr const char kShaderGLES[] = "ORVEL_GL_ES";
// GLSL 1.20 numbers the line after "#line N" as N + 1.
constexpr const char kShaderPrelude[] =
    "#define ORVEL_GL_ES 1\n"
    "#define gl_MaxVertexUniformVectors (gl_MaxVertexUniformComponents / 4)\n"
    "#define gl_MaxFragmentUniformVectors (gl_MaxFragmentUniformComponents / 4)\n"
    "#define gl_MaxVaryingVectors (gl_MaxVaryingFloats / 4)\n"
    "#line ";
constexpr size_t kVersionWordLength = 7;  // "version"

bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where the shader's own #version directive starts, when nothing but white space
// and comments comes before it; npos otherwise.
size_t findVersionDirective(const std::string& text) {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            i = text.find('\n', i);
            if (i == std::string::npos) return std::string::npos;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) return std::string::npos;
            i = end + 2;
        } else {
            break;
        }
    }
    if (i >= n || text[i] != '#') return std::string::npos;
    size_t word = i + 1;
    while (word < n && (text[word] == ' ' || text[word] == '\t')) ++word;
    if (text.compare(word, kVersionWordLength, "version") != 0) return std::string::npos;
    if (word + kVersionWordLength < n && isIdentifierChar(text[word + kVersionWordLength])) return std::string::npos;
    return i;
}

// Each match replaced by the line breaks it held, so later lines keep their numbers.
std::string removeKeepingLines(const std::string& text, const std::regex& pattern) {
    std::string out;
    out.reserve(text.size());
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.cbegin(), text.cend(), pattern), end; it != end; ++it) {
        const auto& match = (*it)[0];
        out.append(last, match.first);
        for (auto c = match.first; c != match.second; ++c) {
            if (*c == '\n') out.push_back('\n');
        }
        last = match.second;
    }
    out.append(last, text.cend());
    return out;
}

// The shader's text after its #version: GL_ES renamed, precision dropped.
std::string rewriteShaderBody(const std::string& body) {
    static const std::regex glES("\\bGL_ES\\b", std::regex::ECMAScript);
    static const std::regex precisionStatement("\\bprecision\\s+(lowp|mediump|highp)\\b.*?;", std::regex::ECMAScript);
    static const std::regex precisionQualifier("\\b(lowp|mediump|highp)\\b", std::regex::ECMAScript);
    std::string text = std::regex_replace(body, glES, kShaderGLES);
    text = removeKeepingLines(text, precisionStatement);
    return removeKeepingLines(text, precisionQualifier);
}

std::string toDesktopShader(const std::string& source) {
    std::string text;
    text.reserve(source.size() + sizeof(kShaderVersion) + sizeof(kShaderPrelude) + 16);
    size_t bodyStart = 0;
    const size_t directive = findVersionDirective(source);
    if (directive == std::string::npos) {
        text.append(kShaderVersion).append(kShaderPrelude).append("0\n");
    } else {
        // Our lines replace the directive's; the line after it keeps its number.
        const auto before = source.begin() + static_cast<ptrdiff_t>(directive);
        const auto directiveLine = 1 + std::count(source.begin(), before, '\n');
        bodyStart = source.find('\n', directive);
        if (bodyStart == std::string::npos) bodyStart = source.size();
        text.append(source, 0, directive);
        text.append(kShaderVersion).append(kShaderPrelude).append(std::to_string(directiveLine));
    }
    text.append(rewriteShaderBody(source.substr(bodyStart)));
    return text;
}

}  // namespace

namespace jsb_webgl {

bool readPixelsFits(GLint width, GLint height, GLenum format, GLenum type, const uint8_t* pixels, GLsizeiptr size) {
    if (width <= 0 || height <= 0) return true;
    if (!pixels) return false;
    PixelStore store;
    store.alignment = getInteger(GL_PACK_ALIGNMENT);
    store.rowLength = getInteger(GL_PACK_ROW_LENGTH);
    store.skipPixels = getInteger(GL_PACK_SKIP_PIXELS);
    store.skipRows = getInteger(GL_PACK_SKIP_ROWS);
    uint64_t needed = 0;
    if (!rectangleBytes(width, height, readPixelsBytesPerPixel(format, type), store, &needed)) return false;
    return needed <= static_cast<uint64_t>(size);
}

}  // namespace jsb_webgl

bool JSB_glBufferData(se::State& s) {
    const char* fn = "JSB_glBufferData";
    const se::ValueArray& args = s.args();
    if (args.size() != 3) return countError(776, fn);
    bool ok = true;
    GLenum target = 0;
    GLenum usage = 0;
    uint8_t* data = nullptr;
    GLsizeiptr size = 0;
    ok &= readEnum(args[0], &target);
    if (args[1].isNumber()) {
        GLint count = 0;
        ok &= readInt(args[1], &count);
        size = count;
    } else {
        ok &= readView(args[1], &data, &size);
    }
    ok &= readEnum(args[2], &usage);
    if (!ok) return argumentError(792, fn);
    if (target != GL_ARRAY_BUFFER && target != GL_ELEMENT_ARRAY_BUFFER) return checkFailed(794, GL_INVALID_ENUM, fn);
    if (usage != GL_STREAM_DRAW && usage != GL_STATIC_DRAW && usage != GL_DYNAMIC_DRAW) {
        return checkFailed(796, GL_INVALID_ENUM, fn);
    }
    gl::fn.BufferData(target, size, data, usage);
    return true;
}

bool JSB_glTexImage2D(se::State& s) {
    return upload(s, false, {"JSB_glTexImage2D", 2124, 2141, 2144, 2146, 2147, 2164});
}

bool JSB_glTexSubImage2D(se::State& s) {
    return upload(s, true, {"JSB_glTexSubImage2D", 2233, 2248, 2251, 2253, 0, 2270});
}

bool JSB_glShaderSource(se::State& s) {
    const char* fn = "JSB_glShaderSource";
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(3207, fn);
    bool ok = true;
    GLuint shader = 0;
    std::string source;
    ok &= readObjectName(args[0], WebGLObject::SHADER, &shader);
    ok &= readString(args[1], &source);
    if (!ok) return argumentError(3215, fn);
    // The shader keeps its earlier source.
    if (checkGlslText(source, GlslTextKind::source) != GlslText::valid) {
        return checkFailed(3217, GL_INVALID_VALUE, fn);
    }
    std::string text = toDesktopShader(source);
    const GLchar* strings[] = {text.c_str()};
    gl::fn.ShaderSource(shader, 1, strings, nullptr);
    return true;
}

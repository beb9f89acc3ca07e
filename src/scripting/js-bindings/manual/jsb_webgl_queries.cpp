// The WebGL binding's queries: getError, getParameter and the other getters of GL
// state, of objects (programs, shaders, uniforms, attributes, attachments) and of the
// extensions; each answers with a plain value, a typed array or the script object of
// what GL names. Main thread only, with the GL context current.
#include "scripting/js-bindings/manual/jsb_webgl_queries.h"

#include "base/Log.h"
#include "base/Narrow.h"
#include "platform/Configuration.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/GLStateCache.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_webgl_args.h"
#include "scripting/js-bindings/manual/jsb_webgl_objects.h"

// GL's enum values only; every call goes through orvel::gl.
#include <GL/glew.h>

#include <cstring>
#include <string>
#include <vector>

namespace gl = orvel::gl;
using namespace jsb_webgl;

namespace {

// Log texts; the numbers beside them are the lines each is reported at.
constexpr int kLineAttachedShaders = 3506;
// The number goes to the file-and-line log and appears again inside the text below, so the two
// change together.
constexpr int kLineTexParameterCount = 3594;
constexpr const char* kLogTexParameterCount =
    "E/jswrapper (3594): JSB_glGetTexParameterfv: Invalid number of arguments";
constexpr int kLineTexParameterArgs = 3602;
constexpr const char* kLogTexParameterArgs = "E/jswrapper (3602): JSB_glGetTexParameterfv: Error processing arguments";
constexpr int kLineTexParameterTarget = 3604;
constexpr int kLineTexParameterName = 3606;
constexpr int kLineAttachmentTarget = 3633;
constexpr int kLineAttachmentName = 3635;
constexpr int kLineUniformCount = 3684;
constexpr int kLineUniformProgramMissing = 3691;
constexpr int kLineUniformLocationMissing = 3692;
constexpr int kLineUniformArgs = 3695;
constexpr int kLineUniformNoProgram = 3696;
constexpr const char* kLogUniformNoProgram = "E/jswrapper (3696): WebGLProgram is null!";
// The %d takes the uniform's GL type as a signed number; it prints -1 when no active uniform was
// matched to the location.
constexpr const char* kLogUniformType =
    "E/jswrapper (3798): [ERROR] (scripting/js-bindings/manual/jsb_opengl_manual, 3798): glGetUniformfv: Uniform "
    "Type (%d) not supported\n";
// The two numbers are the expected and the received count; since getParameter only refuses an
// empty list, they come out as 1 and 0.
constexpr const char* kLogParameterCount =
    "E/jswrapper (3867): [ERROR] (scripting/js-bindings/manual/jsb_opengl_manual, 3867): Wrong argument count "
    "passed to gl.getParameter, expected: %d, get: %d\n";
constexpr const char* kLogParameterUnknown = "D/jswrapper (4172): glGetIntegerv: pname: 0x%x\n";
// The precision query names no line for its count error: it reports before its
// first conversion line.
constexpr int kLinePrecisionCount = 4194;
constexpr int kLinePrecisionShaderType = 4196;
constexpr const char* kLogPrecisionShaderType = "E/jswrapper (4196): Convert shadertype failed!";
constexpr int kLinePrecisionType = 4198;
constexpr const char* kLogPrecisionType = "E/jswrapper (4198): Convert precisiontype failed!";
constexpr const char* kLogPrecisionUnsupported =
    "E/jswrapper (4201): [ERROR] (scripting/js-bindings/manual/jsb_opengl_manual, 4201): Unsupported shadertype: "
    "%u\n";
// WebGL names that desktop GL does not define.
constexpr GLenum kMaxVertexUniformVectors = 36347;
constexpr GLenum kMaxVaryingVectors = 36348;
constexpr GLenum kMaxFragmentUniformVectors = 36349;
// A fixed answer: getParameter returns this number for kMaxVaryingVectors without asking GL.
constexpr GLint kMaxVaryingVectorsValue = 8;

// ---------------------------------------------------------------------------
// Results

void setObjectResult(se::State& s, se::Object* obj) {
    // When the object could not be created, the result stays whatever the caller had set before,
    // so a getter that set null first still answers null.
    if (obj) s.rval().adoptObject(obj);
}

// count is in elements while createTypedArray takes bytes: 4 floats are passed as 16 bytes. A null
// pointer with count 0 is how getParameter asks for an empty array.
void setFloatArrayResult(se::State& s, const GLfloat* values, size_t count) {
    setObjectResult(s,
                    se::Object::createTypedArray(se::Object::TypedArrayType::FLOAT32, values, count * sizeof(GLfloat)));
}

void setIntArrayResult(se::State& s, const GLint* values, size_t count) {
    setObjectResult(s, se::Object::createTypedArray(se::Object::TypedArrayType::INT32, values, count * sizeof(GLint)));
}

// Builds a plain script array rather than a typed one, so that the elements are real booleans: 1,
// 0, 1, 1 becomes true, false, true, true.
void setBooleanArrayResult(se::State& s, const GLint* values, uint32_t count) {
    se::Object* array = se::Object::createArrayObject(count);
    if (!array) return;
    for (uint32_t i = 0; i < count; ++i) array->setArrayElement(i, se::Value(values[i] != 0));
    setObjectResult(s, array);
}

// The script object of a native WebGL object as a plain value, or null.
void setScriptObjectOf(se::State& s, WebGLObject* object) {
    // Looks the script object up by the native object's address. The native side can be known
    // without a live script object, and the answer is then null.
    if (se::Object* obj = se::NativePtrToObjectMap::findLive(static_cast<void*>(object))) {
        s.rval().setObject(obj);
        return;
    }
    s.rval().setNull();
}

// A bound GL name back to its script object: null for none, undefined for a name
// that no WebGL object holds.
void setBoundObject(se::State& s, WebGLObject::Type type, GLint name) {
    // GL reports 0 when nothing is bound, which WebGL scripts expect to see as null.
    if (name <= 0) {
        s.rval().setNull();
        return;
    }
    WebGLObject* object = findObject(type, static_cast<GLuint>(name));
    // With no object found the result is left untouched; that is what makes it undefined rather
    // than null.
    if (object) setScriptObjectOf(s, object);
}

// Translates GL's name of a compressed texture extension to the one WebGL scripts look for. The
// match is on the whole name, and null tells the caller to keep GL's name as it is.
const char* webglExtensionName(const std::string& name) {
    if (name == "GL_EXT_texture_compression_s3tc") return "WEBGL_compressed_texture_s3tc";
    if (name == "GL_OES_compressed_ETC1_RGB8_texture") return "WEBGL_compressed_texture_etc1";
    if (name == "GL_IMG_texture_compression_pvrtc") return "WEBGL_compressed_texture_pvrtc";
    return nullptr;
}

// Info logs and the shader source: the text GL holds, or "" when there is none.
using TextLength = void (*)(GLuint, GLenum, GLint*);
using TextRead = void (*)(GLuint, GLsizei, GLsizei*, GLchar*);

// Common body of the two info logs and the shader source. It asks GL for the length, reads that
// many bytes and cuts the text at its terminator; length and read are the GL calls for the kind of
// object, and the two line numbers are those reported for a bad count and a bad argument.
bool getObjectText(se::State& s, WebGLObject::Type type, GLenum lengthName, TextLength length, TextRead read,
                   int countLine, int argsLine, const char* fn) {
    s.rval().setNull();
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return countError(countLine, fn);
    GLuint name = 0;
    if (!readObjectName(args[0], type, &name)) return argumentError(argsLine, fn);
    GLint size = 0;
    length(name, lengthName, &size);
    // The length counts the terminator, so 0 means no text. When it is below 1 the second test is
    // skipped and GetError is not called, so an error raised by the length query stays in GL for
    // the script's next getError. With a length of 1 or more GetError does run, and an error it
    // returns is cleared.
    if (size < 1 || gl::fn.GetError() != GL_NO_ERROR) {
        s.rval().setString("");
        return true;
    }
    // Filled with zeros, so a read that writes nothing ends as an empty string.
    std::string text(static_cast<size_t>(size), '\0');
    read(name, size, nullptr, &text[0]);
    // Drops the terminator and whatever follows it: a log "hello" has length 6 in GL and comes
    // back as 5 characters.
    text.resize(strnlen(text.c_str(), text.size()));
    s.rval().setString(text);
    return true;
}

// Common body of getActiveAttrib and getActiveUniform, which differ in the length they ask for and
// the GL call they make. The answer is a WebGLActiveInfo record with size, type and name, or null
// when GL has nothing at that index.
bool getActiveInfo(se::State& s, bool uniform, int countLine, int argsLine, int indexLine, const char* fn) {
    s.rval().setNull();
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(countLine, fn);
    bool ok = true;
    GLuint program = 0;
    GLint index = 0;
    ok &= readObjectName(args[0], WebGLObject::PROGRAM, &program);
    ok &= readInt(args[1], &index);
    if (!ok) return argumentError(argsLine, fn);
    // The index is read as signed so that a negative one is caught here; cast to GLuint it would
    // turn into a huge index.
    if (index < 0) return checkFailed(indexLine, GL_INVALID_VALUE, fn);
    GLint maxLength = 0;
    gl::fn.GetProgramiv(program, uniform ? GL_ACTIVE_UNIFORM_MAX_LENGTH : GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &maxLength);
    // At least one byte, so that &name[0] is valid and GL has room for a terminator even when the
    // program reports a longest name of 0.
    std::string name(static_cast<size_t>(maxLength > 0 ? maxLength : 1), '\0');
    // Size and type start at values GL does not report for a real variable. If the call fails, for
    // instance on an index past the last variable, GL leaves them alone and the test below sees
    // it.
    GLint size = -1;
    GLenum type = static_cast<GLenum>(-1);
    if (uniform) {
        gl::fn.GetActiveUniform(program, static_cast<GLuint>(index), static_cast<GLsizei>(name.size()), nullptr, &size,
                                &type, &name[0]);
    } else {
        gl::fn.GetActiveAttrib(program, static_cast<GLuint>(index), static_cast<GLsizei>(name.size()), nullptr, &size,
                               &type, &name[0]);
    }
    if (size == -1 || type == static_cast<GLenum>(-1)) return true;
    // Needs webglActiveInfoClass, so the classes have to be registered before a script can get
    // here.
    se::Object* info = se::Object::createObjectWithClass(webglActiveInfoClass);
    if (!info) return true;
    setObjectResult(s, info);
    info->setProperty("size", se::Value(size));
    info->setProperty("type", se::Value(static_cast<int32_t>(type)));
    // The buffer is as long as the program's longest name; without the cut a shorter name would
    // reach the script with zero characters at its end.
    name.resize(strnlen(name.c_str(), name.size()));
    info->setProperty("name", se::Value(name));
    return true;
}

// getBufferParameter and getRenderbufferParameter: an int, or null for a negative one.
bool getObjectParameter(se::State& s, bool renderbuffer, int countLine, int argsLine, const char* fn) {
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(countLine, fn);
    GLenum target = 0;
    GLint pname = 0;
    bool ok = readEnum(args[0], &target);
    ok &= readInt(args[1], &pname);
    if (!ok) return argumentError(argsLine, fn);
    // Starts at -1 so that a query GL refuses, which writes nothing, ends as null and not as a
    // believable 0. The GL error stays recorded for getError.
    GLint value = -1;
    if (renderbuffer) {
        gl::fn.GetRenderbufferParameteriv(target, static_cast<GLenum>(pname), &value);
    } else {
        gl::fn.GetBufferParameteriv(target, static_cast<GLenum>(pname), &value);
    }
    if (value < 0) {
        s.rval().setNull();
    } else {
        s.rval().setInt32(value);
    }
    return true;
}

}  // namespace

bool JSB_glCheckFramebufferStatus(se::State& s) {
    const char* fn = "JSB_glCheckFramebufferStatus";
    // Set before the checks, so that a refused call has 0 as its result, which is not a
    // framebuffer status: a complete one is 0x8CD5.
    s.rval().setUint32(0);
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return countError(833, fn);
    GLenum target = 0;
    if (!readEnum(args[0], &target)) return argumentError(838, fn);
    if (target != GL_FRAMEBUFFER) return checkFailed(842, GL_INVALID_ENUM, fn);
    s.rval().setUint32(gl::fn.CheckFramebufferStatus(GL_FRAMEBUFFER));
    return true;
}

bool JSB_glGetError(se::State& s) {
    if (!s.args().empty()) return countError(1584, "JSB_glGetError");
    // An error the binding raised itself, such as INVALID_VALUE from checkFailed, was never seen
    // by GL and is answered first. GL is not asked in that case, so its own error stays recorded
    // for a later call.
    const GLenum pending = takePendingError();
    s.rval().setUint32(pending != 0 ? pending : gl::fn.GetError());
    return true;
}

bool JSB_glGetSupportedExtensions(se::State& s) {
    if (!s.args().empty()) return countError(3537, "JSB_glGetSupportedExtensions");
    const char* extensions = reinterpret_cast<const char*>(gl::fn.GetString(GL_EXTENSIONS));
    // GetString answers null when GL does not know the query, as in a core profile; the list then
    // starts empty and gets only the names added from the configuration.
    std::string text = extensions ? extensions : "";
    std::vector<std::string> names;
    const size_t length = text.size();
    // A blank, a comma or the end closes a token; a token's first character is
    // never taken as a separator, so a trailing blank gives no empty name.
    size_t start = 0;
    // Runs up to i == length so that the last token is closed without a separator after it. For "A
    // B", i = 1 closes "A" and sets start to 2 and i to 3, the end, which closes "B". For "A ", i
    // jumps from 1 to 3, past the end, and the loop stops. The length test keeps an empty text
    // from giving one empty name.
    for (size_t i = 0; length > 0 && i <= length;) {
        if (i == length || text[i] == ' ' || text[i] == ',') {
            std::string token = text.substr(start, i - start);
            const char* renamed = webglExtensionName(token);
            names.push_back(renamed ? renamed : token);
            start = i + 1;
            i = start + 1;
        } else {
            ++i;
        }
    }
    orvel::Configuration* configuration = orvel::Configuration::getInstance();
    // These names come from the configuration's checks instead of GL's list, because the WebGL
    // names differ from what GL calls the same abilities.
    if (configuration->supportsFloatTexture()) names.push_back("OES_texture_float");
    if (configuration->supportsETC2()) names.push_back("WEBGL_compressed_texture_etc");
    if (configuration->supportsStandardDerivatives()) names.push_back("OES_standard_derivatives");
    se::Object* array = se::Object::createArrayObject(static_cast<uint32_t>(names.size()));
    if (!array) return false;
    for (size_t i = 0; i < names.size(); ++i) array->setArrayElement(static_cast<uint32_t>(i), se::Value(names[i]));
    setObjectResult(s, array);
    return true;
}

bool JSB_glGetParameter(se::State& s) {
    const se::ValueArray& args = s.args();
    // Only an empty list is refused; arguments after the first are ignored.
    if (args.empty()) {
        orvel::printErrorLog(kLogParameterCount, 1, static_cast<int>(args.size()));
        return false;
    }
    const GLenum pname = static_cast<GLenum>(args[0].toInt32());
    // Four slots, the most a query below writes: a viewport, a scissor box, a colour or the four
    // write masks. Zeroed, so a query GL refuses answers 0.
    GLint ints[4] = {};
    GLfloat floats[4] = {};
    // The cases are grouped by the type WebGL promises for the answer, and that group decides
    // which GL getter is used. A new name belongs in the group of its result type; a multi-value
    // one must fit the buffers above.
    switch (pname) {
        case GL_CULL_FACE_MODE:
        case GL_FRONT_FACE:
        case GL_DEPTH_FUNC:
        case GL_STENCIL_CLEAR_VALUE:
        case GL_STENCIL_FUNC:
        case GL_STENCIL_FAIL:
        case GL_STENCIL_PASS_DEPTH_FAIL:
        case GL_STENCIL_PASS_DEPTH_PASS:
        case GL_STENCIL_REF:
        case GL_UNPACK_ALIGNMENT:
        case GL_MAX_TEXTURE_SIZE:
        case GL_STENCIL_BITS:
        case GL_BLEND_EQUATION_RGB:
        case GL_BLEND_DST_RGB:
        case GL_BLEND_SRC_RGB:
        case GL_BLEND_DST_ALPHA:
        case GL_BLEND_SRC_ALPHA:
        case GL_GENERATE_MIPMAP_HINT:
        case GL_ACTIVE_TEXTURE:
        case GL_MAX_RENDERBUFFER_SIZE:
        case GL_MAX_CUBE_MAP_TEXTURE_SIZE:
        case GL_NUM_COMPRESSED_TEXTURE_FORMATS:
        case GL_STENCIL_BACK_FUNC:
        case GL_STENCIL_BACK_FAIL:
        case GL_STENCIL_BACK_PASS_DEPTH_FAIL:
        case GL_STENCIL_BACK_PASS_DEPTH_PASS:
        case GL_BLEND_EQUATION_ALPHA:
        case GL_MAX_VERTEX_ATTRIBS:
        case GL_MAX_TEXTURE_IMAGE_UNITS:
        case GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS:
        case GL_STENCIL_BACK_REF:
            // Enum answers go out as plain numbers too: a cull face mode of GL_BACK, 0x0405,
            // reaches the script as 1029.
            gl::fn.GetIntegerv(pname, ints);
            s.rval().setInt32(ints[0]);
            return true;
        case GL_STENCIL_VALUE_MASK:
        case GL_STENCIL_WRITEMASK:
        case GL_STENCIL_BACK_VALUE_MASK:
        case GL_STENCIL_BACK_WRITEMASK:
            gl::fn.GetIntegerv(pname, ints);
            // A mask with all 32 bits set reads as -1 in a GLint; the cast makes the script see
            // 4294967295, as it does for an unsigned mask.
            s.rval().setUint32(static_cast<uint32_t>(ints[0]));
            return true;
        case GL_CULL_FACE:
        case GL_DEPTH_TEST:
        case GL_DEPTH_WRITEMASK:
        case GL_STENCIL_TEST:
        case GL_DITHER:
        case GL_BLEND:
        case GL_SCISSOR_TEST:
        case GL_POLYGON_OFFSET_FILL:
        case GL_SAMPLE_COVERAGE_INVERT: {
            GLboolean value = GL_FALSE;
            // GL writes a GLboolean here, which is one byte, so the value needs its own variable
            // and not a slot of ints.
            gl::fn.GetBooleanv(pname, &value);
            s.rval().setBoolean(value != GL_FALSE);
            return true;
        }
        case GL_LINE_WIDTH:
        case GL_DEPTH_CLEAR_VALUE:
        case GL_POLYGON_OFFSET_UNITS:
        case GL_POLYGON_OFFSET_FACTOR:
        case GL_SAMPLE_COVERAGE_VALUE:
            gl::fn.GetFloatv(pname, floats);
            s.rval().setFloat(floats[0]);
            return true;
        case GL_DEPTH_RANGE:
        case GL_ALIASED_POINT_SIZE_RANGE:
        case GL_ALIASED_LINE_WIDTH_RANGE:
            gl::fn.GetFloatv(pname, floats);
            // Each of these is a pair, low end then high end; the depth range is 0 and 1 by
            // default.
            setFloatArrayResult(s, floats, 2);
            return true;
        case GL_COLOR_CLEAR_VALUE:
        case GL_BLEND_COLOR:
            gl::fn.GetFloatv(pname, floats);
            setFloatArrayResult(s, floats, 4);
            return true;
        case GL_VIEWPORT:
        case GL_SCISSOR_BOX:
        case GL_MAX_VIEWPORT_DIMS: {
            // The maximum dimensions are a width and a height; the viewport and the scissor box
            // are x, y, width and height.
            size_t count = pname == GL_MAX_VIEWPORT_DIMS ? 2 : 4;
            gl::fn.GetFloatv(pname, floats);
            // Read as floats and narrowed one by one, because WebGL answers these as an
            // Int32Array.
            for (size_t i = 0; i < count; ++i) ints[i] = orvel::toInt32(static_cast<double>(floats[i]));
            setIntArrayResult(s, ints, count);
            return true;
        }
        case GL_COLOR_WRITEMASK:
            gl::fn.GetIntegerv(pname, ints);
            // Red, green, blue and alpha, each 0 or 1 from GL, turned into booleans.
            setBooleanArrayResult(s, ints, 4);
            return true;
        case GL_VENDOR:
        case GL_RENDERER:
        case GL_VERSION:
        case GL_SHADING_LANGUAGE_VERSION: {
            const char* text = reinterpret_cast<const char*>(gl::fn.GetString(pname));
            s.rval().setString(text);
            return true;
        }
        case GL_ARRAY_BUFFER_BINDING:
        case GL_ELEMENT_ARRAY_BUFFER_BINDING:
            // GL only knows the number of the bound object. setBoundObject turns it back into the
            // very object the script created, so that a comparison with === holds.
            gl::fn.GetIntegerv(pname, ints);
            setBoundObject(s, WebGLObject::BUFFER, ints[0]);
            return true;
        case GL_CURRENT_PROGRAM:
            gl::fn.GetIntegerv(pname, ints);
            setBoundObject(s, WebGLObject::PROGRAM, ints[0]);
            return true;
        case GL_FRAMEBUFFER_BINDING:
            gl::fn.GetIntegerv(pname, ints);
            setBoundObject(s, WebGLObject::FRAMEBUFFER, ints[0]);
            return true;
        case GL_RENDERBUFFER_BINDING:
            gl::fn.GetIntegerv(pname, ints);
            setBoundObject(s, WebGLObject::RENDERBUFFER, ints[0]);
            return true;
        case GL_TEXTURE_BINDING_2D:
        case GL_TEXTURE_BINDING_CUBE_MAP:
            // GL answers for the active texture unit, so the result depends on the last
            // activeTexture call.
            gl::fn.GetIntegerv(pname, ints);
            setBoundObject(s, WebGLObject::TEXTURE, ints[0]);
            return true;
        case GL_COMPRESSED_TEXTURE_FORMATS: setFloatArrayResult(s, nullptr, 0); return true;
        case kMaxVertexUniformVectors:
            // The GL query used here counts single components, while WebGL counts vectors of four:
            // 4096 components give 1024 vectors.
            gl::fn.GetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, ints);
            s.rval().setInt32(ints[0] / 4);
            return true;
        case kMaxFragmentUniformVectors:
            gl::fn.GetIntegerv(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, ints);
            s.rval().setInt32(ints[0] / 4);
            return true;
        case kMaxVaryingVectors: s.rval().setInt32(kMaxVaryingVectorsValue); return true;
        // Flip and premultiply are pixel-store settings of WebGL alone. GL has no such state, so
        // the answers come from the state cache.
        case orvel::glstate::UNPACK_FLIP_Y_WEBGL: s.rval().setBoolean(orvel::glstate::isFlipY()); return true;
        case orvel::glstate::UNPACK_PREMULTIPLY_ALPHA_WEBGL:
            s.rval().setBoolean(orvel::glstate::isPremultiplyAlpha());
            return true;
        case orvel::glstate::UNPACK_COLORSPACE_CONVERSION_WEBGL: s.rval().setBoolean(false); return true;
        default:
            // An unknown name is logged and answered with null, yet the call counts as a success
            // and GL is not asked, so no GL error arises from it.
            orvel::printDebugLog(kLogParameterUnknown, pname);
            s.rval().setNull();
            return true;
    }
}

bool JSB_glGetShaderPrecisionFormat(se::State& s) {
    const char* fn = "JSB_glGetShaderPrecisionFormat";
    const se::ValueArray& args = s.args();
    // Extra arguments are accepted here, unlike in the getters that ask for an exact count.
    if (args.size() < 2) return countError(kLinePrecisionCount, fn);
    GLenum shaderType = 0;
    GLenum precisionType = 0;
    // Converted one at a time, not collected in a flag as elsewhere, because each argument has its
    // own line and message; a bad shader type is reported before the second argument is looked at.
    if (!seval_to_uint32(args[0], &shaderType)) {
        logFileLine(kLinePrecisionShaderType, fn);
        orvel::printErrorLog("%s", kLogPrecisionShaderType);
        return false;
    }
    if (!seval_to_uint32(args[1], &precisionType)) {
        logFileLine(kLinePrecisionType, fn);
        orvel::printErrorLog("%s", kLogPrecisionType);
        return false;
    }
    if (shaderType != GL_VERTEX_SHADER && shaderType != GL_FRAGMENT_SHADER) {
        orvel::printErrorLog(kLogPrecisionUnsupported, shaderType);
        return false;
    }
    se::Object* record = se::Object::createPlainObject();
    if (!record) return false;
    record->setProperty("rangeMin", se::Value(int32_t{0}));
    record->setProperty("rangeMax", se::Value(int32_t{0}));
    record->setProperty("precision", se::Value(int32_t{0}));
    setObjectResult(s, record);
    return true;
}

bool JSB_glGetProgramParameter(se::State& s) {
    const char* fn = "JSB_glGetProgramParameter";
    s.rval().setNull();
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(3274, fn);
    // A missing program is reported at its own line, ahead of the general argument check.
    if (args[0].isNullOrUndefined()) return argumentError(3281, fn);
    bool ok = true;
    GLuint program = 0;
    GLenum pname = 0;
    ok &= readObjectName(args[0], WebGLObject::PROGRAM, &program);
    ok &= readEnum(args[1], &pname);
    if (!ok) return argumentError(3284, fn);
    GLint value = 0;
    // Counts go out as numbers and statuses as booleans. Any other name keeps the null set at the
    // top, and GL is not called for it.
    switch (pname) {
        case GL_ATTACHED_SHADERS:
        case GL_ACTIVE_UNIFORMS:
        case GL_ACTIVE_ATTRIBUTES:
            gl::fn.GetProgramiv(program, pname, &value);
            s.rval().setInt32(value);
            break;
        case GL_DELETE_STATUS:
        case GL_LINK_STATUS:
        case GL_VALIDATE_STATUS:
            gl::fn.GetProgramiv(program, pname, &value);
            s.rval().setBoolean(value > 0);
            break;
        default: break;
    }
    return true;
}

bool JSB_glGetShaderParameter(se::State& s) {
    const char* fn = "JSB_glGetShaderParameter";
    s.rval().setNull();
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(3243, fn);
    if (args[0].isNullOrUndefined()) return argumentError(3250, fn);
    bool ok = true;
    GLuint shader = 0;
    GLenum pname = 0;
    ok &= readObjectName(args[0], WebGLObject::SHADER, &shader);
    ok &= readEnum(args[1], &pname);
    if (!ok) return argumentError(3253, fn);
    GLint value = 0;
    // Every name is passed on to GL, which records the error for one it does not know; value then
    // stays 0 and that is what the script gets.
    gl::fn.GetShaderiv(shader, pname, &value);
    // These two are yes-or-no in WebGL; the rest, such as the shader type, are numbers.
    if (pname == GL_DELETE_STATUS || pname == GL_COMPILE_STATUS) {
        s.rval().setBoolean(value != 0);
    } else {
        s.rval().setInt32(value);
    }
    return true;
}

// The lambdas capture nothing, so they convert to the plain function pointers getObjectText takes;
// they hide which GL call serves a program and which a shader.
bool JSB_glGetProgramInfoLog(se::State& s) {
    return getObjectText(
        s, WebGLObject::PROGRAM, GL_INFO_LOG_LENGTH, [](GLuint n, GLenum p, GLint* v) { gl::fn.GetProgramiv(n, p, v); },
        [](GLuint n, GLsizei b, GLsizei* l, GLchar* t) { gl::fn.GetProgramInfoLog(n, b, l, t); }, 3303, 3309,
        "JSB_glGetProgramInfoLog");
}

bool JSB_glGetShaderInfoLog(se::State& s) {
    return getObjectText(
        s, WebGLObject::SHADER, GL_INFO_LOG_LENGTH, [](GLuint n, GLenum p, GLint* v) { gl::fn.GetShaderiv(n, p, v); },
        [](GLuint n, GLsizei b, GLsizei* l, GLchar* t) { gl::fn.GetShaderInfoLog(n, b, l, t); }, 3334, 3340,
        "JSB_glGetShaderInfoLog");
}

// Same path as the info logs, with the source length as the length query. A shader without source
// has length 0 and answers "".
bool JSB_glGetShaderSource(se::State& s) {
    return getObjectText(
        s, WebGLObject::SHADER, GL_SHADER_SOURCE_LENGTH,
        [](GLuint n, GLenum p, GLint* v) { gl::fn.GetShaderiv(n, p, v); },
        [](GLuint n, GLsizei b, GLsizei* l, GLchar* t) { gl::fn.GetShaderSource(n, b, l, t); }, 3366, 3373,
        "JSB_glGetShaderSource");
}

// The three numbers are the lines reported for a wrong count, a bad argument and a negative index,
// in that order.
bool JSB_glGetActiveAttrib(se::State& s) { return getActiveInfo(s, false, 3401, 3409, 3412, "JSB_glGetActiveAttrib"); }

bool JSB_glGetActiveUniform(se::State& s) { return getActiveInfo(s, true, 3451, 3459, 3462, "JSB_glGetActiveUniform"); }

bool JSB_glGetAttachedShaders(se::State& s) {
    const char* fn = "JSB_glGetAttachedShaders";
    s.rval().setNull();
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return countError(3493, fn);
    GLuint program = 0;
    if (!readObjectName(args[0], WebGLObject::PROGRAM, &program)) return argumentError(3500, fn);
    GLint count = 0;
    gl::fn.GetProgramiv(program, GL_ATTACHED_SHADERS, &count);
    // GetError takes the error out of GL, so the script could no longer see it there. The pending
    // error set below stands in for it: INVALID_VALUE when the script passed null, none otherwise.
    if (gl::fn.GetError() != GL_NO_ERROR) {
        logFileLine(kLineAttachedShaders, fn);
        setPendingError(args[0].isNull() ? GL_INVALID_VALUE : 0);
        return false;
    }
    if (count < 0) count = 0;
    // Sized from GL's own count, which is also passed as the limit, so GetAttachedShaders cannot
    // write past the end.
    std::vector<GLuint> names(static_cast<size_t>(count), 0);
    GLsizei written = 0;
    gl::fn.GetAttachedShaders(program, count, &written, names.data());
    se::Object* array = se::Object::createArrayObject(static_cast<uint32_t>(count));
    if (!array) return false;
    uint32_t next = 0;
    // GL may write fewer names than the count asked for, so written is the real limit.
    for (GLsizei i = 0; i < written && i < count; ++i) {
        const se::Value* shader = shaderScriptObject(names[static_cast<size_t>(i)]);
        // next moves only when a script object was found, so a name without one leaves no gap
        // between the elements that were.
        if (shader) array->setArrayElement(next++, *shader);
    }
    setObjectResult(s, array);
    return true;
}

// -1 for a name WebGL refuses (INVALID_VALUE) or reserves (no error), as for a name
// the program does not have.
bool JSB_glGetAttribLocation(se::State& s) {
    const char* fn = "JSB_glGetAttribLocation";
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(1564, fn);
    bool ok = true;
    GLuint program = 0;
    std::string name;
    ok &= readObjectName(args[0], WebGLObject::PROGRAM, &program);
    ok &= readString(args[1], &name);
    if (!ok) return argumentError(1570, fn);
    // Set after the argument checks and before the name check, so that a refused, a reserved and
    // an unknown name all leave -1 behind.
    s.rval().setInt32(-1);
    const GlslText checked = checkGlslText(name, GlslTextKind::name);
    if (checked == GlslText::invalid) return checkFailed(1572, GL_INVALID_VALUE, fn);
    // A reserved name skips the GL call and raises no error; only a valid one is looked up.
    if (checked == GlslText::valid) s.rval().setInt32(gl::fn.GetAttribLocation(program, name.c_str()));
    return true;
}

// Null for a name WebGL refuses (INVALID_VALUE) or reserves (no error).
bool JSB_glGetUniformLocation(se::State& s) {
    const char* fn = "JSB_glGetUniformLocation";
    s.rval().setNull();
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(1603, fn);
    bool ok = true;
    GLuint program = 0;
    std::string name;
    ok &= readObjectName(args[0], WebGLObject::PROGRAM, &program);
    ok &= readString(args[1], &name);
    if (!ok) return argumentError(1611, fn);
    const GlslText checked = checkGlslText(name, GlslTextKind::name);
    if (checked == GlslText::invalid) return checkFailed(1613, GL_INVALID_VALUE, fn);
    if (checked == GlslText::reserved) return true;
    GLint location = gl::fn.GetUniformLocation(program, name.c_str());
    // GL says -1 for a name it does not find; the null set at the top then remains, since WebGL
    // expects null there. Location 0 is a valid one and is passed on.
    if (location >= 0) s.rval().setInt32(location);
    return true;
}

// GL needs the right getter for a uniform's type, but a location does not tell its type. So the
// active uniforms are walked until one sits at the location, and its type picks the getter and the
// form of the result: a number, a boolean, a typed array or an array of booleans.
bool JSB_glGetUniformfv(se::State& s) {
    const char* fn = "JSB_glGetUniformfv";
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(kLineUniformCount, fn);
    s.rval().setNull();
    if (args[0].isNullOrUndefined()) return argumentError(kLineUniformProgramMissing, fn);
    if (args[1].isNullOrUndefined()) return argumentError(kLineUniformLocationMissing, fn);
    WebGLObject* programObject = nullptr;
    GLenum location = 0;
    bool ok = readWebGLObject(args[0], &programObject);
    ok &= readEnum(args[1], &location);
    if (!ok) return argumentError(kLineUniformArgs, fn);
    // Read as an object and not as a name, so that an argument without a native program behind it
    // is caught here, before _id is used.
    if (!programObject) {
        logFileLine(kLineUniformNoProgram, fn);
        orvel::printErrorLog("%s", kLogUniformNoProgram);
        return false;
    }
    const GLuint program = programObject->_id;
    GLint active = 0;
    GLint maxLength = 0;
    gl::fn.GetProgramiv(program, GL_ACTIVE_UNIFORMS, &active);
    gl::fn.GetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    // Never empty, so &name[0] is valid even for a program that reports no active uniform names.
    std::string name(static_cast<size_t>(maxLength > 0 ? maxLength : 0) + 1, '\0');
    // No uniform type is -1, so a location that matches nothing falls through to the default case.
    GLint type = -1;
    for (GLint i = 0; i < active; ++i) {
        GLint size = 0;
        GLenum uniformType = 0;
        // Clears the last uniform's name; if GL wrote nothing for this index, the old name would
        // otherwise be looked up again.
        name.assign(name.size(), '\0');
        gl::fn.GetActiveUniform(program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), nullptr, &size,
                                &uniformType, &name[0]);
        // location was read as an unsigned enum, and the cast back gives the signed number that GL
        // compares with.
        if (gl::fn.GetUniformLocation(program, name.c_str()) == static_cast<GLint>(location)) {
            type = static_cast<GLint>(uniformType);
            break;
        }
    }
    const GLint loc = static_cast<GLint>(location);
    GLint ints[4] = {};
    // Sixteen floats hold the largest case, a 4 x 4 matrix; the integer and boolean vectors need
    // at most the four above.
    GLfloat floats[16] = {};
    switch (type) {
        case GL_INT:
        // A sampler's value is the number of the texture unit it reads from, so it is answered
        // like an int.
        case GL_SAMPLER_2D:
        case GL_SAMPLER_CUBE:
            gl::fn.GetUniformiv(program, loc, ints);
            s.rval().setInt32(ints[0]);
            return true;
        case GL_FLOAT:
            gl::fn.GetUniformfv(program, loc, floats);
            s.rval().setFloat(floats[0]);
            return true;
        case GL_BOOL:
            gl::fn.GetUniformiv(program, loc, ints);
            s.rval().setBoolean(ints[0] != 0);
            return true;
        case GL_FLOAT_VEC2:
        case GL_FLOAT_VEC3:
        case GL_FLOAT_VEC4:
        case GL_FLOAT_MAT2:
        case GL_FLOAT_MAT3:
        case GL_FLOAT_MAT4: {
            // Floats GL writes for each type: a 2 x 2 matrix shares 4 with the four-component
            // vector, a 3 x 3 one has 9, and what is left is the 4 x 4 one with 16.
            size_t count = type == GL_FLOAT_VEC2                            ? 2
                           : type == GL_FLOAT_VEC3                          ? 3
                           : type == GL_FLOAT_VEC4 || type == GL_FLOAT_MAT2 ? 4
                           : type == GL_FLOAT_MAT3                          ? 9
                                                                            : 16;
            gl::fn.GetUniformfv(program, loc, floats);
            setFloatArrayResult(s, floats, count);
            return true;
        }
        case GL_INT_VEC2:
        case GL_INT_VEC3:
        case GL_INT_VEC4: {
            size_t count = type == GL_INT_VEC2 ? 2 : type == GL_INT_VEC3 ? 3 : 4;
            gl::fn.GetUniformiv(program, loc, ints);
            setIntArrayResult(s, ints, count);
            return true;
        }
        case GL_BOOL_VEC2:
        case GL_BOOL_VEC3:
        case GL_BOOL_VEC4: {
            uint32_t count = type == GL_BOOL_VEC2 ? 2 : type == GL_BOOL_VEC3 ? 3 : 4;
            // GL has no getter for booleans; they are read as ints, and any value but 0 becomes
            // true.
            gl::fn.GetUniformiv(program, loc, ints);
            setBooleanArrayResult(s, ints, count);
            return true;
        }
        default: orvel::printErrorLog(kLogUniformType, type); return false;
    }
}

bool JSB_glGetTexParameterfv(se::State& s) {
    const char* fn = "JSB_glGetTexParameterfv";
    const se::ValueArray& args = s.args();
    if (args.size() != 2) {
        logFileLine(kLineTexParameterCount, fn);
        orvel::printErrorLog("%s", kLogTexParameterCount);
        return false;
    }
    GLenum target = 0;
    GLenum pname = 0;
    bool ok = readEnum(args[0], &target);
    ok &= readEnum(args[1], &pname);
    if (!ok) {
        logFileLine(kLineTexParameterArgs, fn);
        orvel::printErrorLog("%s", kLogTexParameterArgs);
        return false;
    }
    // Checked here so that GL does not see a wrong target: the error goes through checkFailed, not
    // through GL's own error state. The name below is treated the same way.
    if (target != GL_TEXTURE_2D && target != GL_TEXTURE_CUBE_MAP) {
        return checkFailed(kLineTexParameterTarget, GL_INVALID_ENUM, fn);
    }
    if (!isTexParameterName(pname)) return checkFailed(kLineTexParameterName, GL_INVALID_ENUM, fn);
    GLfloat value = 0;
    gl::fn.GetTexParameterfv(target, pname, &value);
    // The value goes out as a number even when it is an enum: a filter of GL_LINEAR, 0x2601, is
    // read as 9729.
    s.rval().setFloat(value);
    return true;
}

bool JSB_glGetFramebufferAttachmentParameter(se::State& s) {
    const char* fn = "JSB_glGetFramebufferAttachmentParameter";
    const se::ValueArray& args = s.args();
    if (args.size() != 3) return countError(3620, fn);
    GLenum target = 0, attachment = 0, pname = 0;
    bool ok = readEnum(args[0], &target);
    ok &= readEnum(args[1], &attachment);
    ok &= readEnum(args[2], &pname);
    if (!ok) return argumentError(3629, fn);
    if (target != GL_FRAMEBUFFER) return checkFailed(kLineAttachmentTarget, GL_INVALID_ENUM, fn);
    // The four names are consecutive values, object type, object name, texture level and cube map
    // face, so a range test covers them.
    if (pname < GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE || pname > GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE) {
        return checkFailed(kLineAttachmentName, GL_INVALID_ENUM, fn);
    }
    GLint value = 0;
    gl::fn.GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, pname, &value);
    // The type, the level and the face are plain numbers; only the object name has to be turned
    // back into a script object.
    if (pname != GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME) {
        s.rval().setInt32(value);
        return true;
    }
    GLint objectType = 0;
    // Textures and renderbuffers are numbered separately in GL, so name 5 can be one of each. The
    // attachment's type tells which map to search.
    gl::fn.GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                               &objectType);
    WebGLObject::Type kind;
    if (objectType == GL_RENDERBUFFER) {
        kind = WebGLObject::RENDERBUFFER;
    } else if (objectType == GL_TEXTURE) {
        kind = WebGLObject::TEXTURE;
    } else {
        s.rval().setNull();
        return true;
    }
    WebGLObject* object = findObject(kind, static_cast<GLuint>(value));
    if (!object) {
        // An object the binding did not create has no script object; the script gets its GL name
        // as a number.
        s.rval().setInt32(value);
        return true;
    }
    setScriptObjectOf(s, object);
    return true;
}

bool JSB_glGetVertexAttrib(se::State& s) {
    const char* fn = "JSB_glGetVertexAttrib";
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(2928, fn);
    GLenum index = 0, pname = 0;
    bool ok = readEnum(args[0], &index);
    ok &= readEnum(args[1], &pname);
    if (!ok) return argumentError(2934, fn);
    GLint value = 0;
    switch (pname) {
        case GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING: {
            // Unlike setBoundObject, this answers null both for no buffer and for a buffer the
            // binding does not know.
            gl::fn.GetVertexAttribiv(index, pname, &value);
            WebGLObject* buffer = findObject(WebGLObject::BUFFER, static_cast<GLuint>(value));
            if (buffer) {
                setScriptObjectOf(s, buffer);
            } else {
                s.rval().setNull();
            }
            return true;
        }
        case GL_CURRENT_VERTEX_ATTRIB: {
            // The current value of an attribute is always four floats, whatever size its array
            // has.
            GLfloat values[4] = {};
            gl::fn.GetVertexAttribfv(index, pname, values);
            setFloatArrayResult(s, values, 4);
            return true;
        }
        case GL_VERTEX_ATTRIB_ARRAY_ENABLED:
        case GL_VERTEX_ATTRIB_ARRAY_NORMALIZED:
            gl::fn.GetVertexAttribiv(index, pname, &value);
            s.rval().setBoolean(value != 0);
            return true;
        default:
            // Size, stride and type are plain numbers. A name GL does not know also comes here: GL
            // records the error and the answer is 0.
            gl::fn.GetVertexAttribiv(index, pname, &value);
            s.rval().setInt32(value);
            return true;
    }
}

bool JSB_glGetVertexAttribOffset(se::State& s) {
    const char* fn = "JSB_glGetVertexAttribOffset";
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(2983, fn);
    GLenum index = 0, pname = 0;
    bool ok = readEnum(args[0], &index);
    ok &= readEnum(args[1], &pname);
    if (!ok) return argumentError(2989, fn);
    // Any other name ends as a success with the result untouched and without a GL call.
    if (pname != GL_VERTEX_ATTRIB_ARRAY_POINTER) return true;
    void* pointer = nullptr;
    gl::fn.GetVertexAttribPointerv(index, pname, &pointer);
    // With an array buffer bound, the "pointer" given to vertexAttribPointer is a byte offset into
    // it. An offset of 12 comes back as the address 12, hence the cast through uintptr_t before it
    // is cut to 32 bits.
    s.rval().setUint32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)));
    return true;
}

// The flag picks the GL getter in getObjectParameter; the two numbers are the lines reported for a
// wrong count and for a bad argument.
bool JSB_glGetBufferParameter(se::State& s) {
    return getObjectParameter(s, false, 4243, 4252, "JSB_glGetBufferParameter");
}

bool JSB_glGetRenderbufferParameter(se::State& s) {
    return getObjectParameter(s, true, 4269, 4278, "JSB_glGetRenderbufferParameter");
}

// The WebGL binding's objects: the native object behind each WebGL script object, the
// maps from GL name back to them, the references the binding holds on objects GL still
// uses (the ...AndHold calls every bind and attachment goes through), the WebGL
// classes, and the hand-written create, delete and is functions. Main thread only,
// with the GL context current.
#pragma once

#include "base/Ref.h"
#include "base/RefPtr.h"

// GL's enum values and types only; every call goes through orvel::gl.
#include <GL/glew.h>

#include <cstdint>

namespace se {
class Class;
class Object;
class State;
class Value;
}  // namespace se

namespace jsb_webgl {

class WebGLObject : public orvel::Ref {
public:
    enum Type : uint8_t { TEXTURE = 0, BUFFER = 1, RENDERBUFFER = 2, FRAMEBUFFER = 3, PROGRAM = 4, SHADER = 5 };
    static constexpr int kTypeCount = 6;

    GLuint _id;
    Type _type;

protected:
    WebGLObject(GLuint id, Type type);
    // Deletes the GL object unless a delete call already did.
    void destroyGLObject(const char* logLine);
};

// A reference the binding holds on an object GL still uses.
using WebGLRef = orvel::RefPtr<WebGLObject>;

// Stands for "no framebuffer" in every framebuffer argument; read at registration.
extern GLint defaultFramebuffer;
// The base class of the WebGL classes (null before registration and after clean-up),
// and the class of getActiveAttrib's and getActiveUniform's records.
extern se::Class* webglObjectClass;
extern se::Class* webglActiveInfoClass;

// The name a deleted object is left with.
inline GLuint resetName(WebGLObject::Type type) {
    return type == WebGLObject::FRAMEBUFFER ? static_cast<GLuint>(defaultFramebuffer) : 0;
}

// The native object of a GL name of a kind; null when the binding made none.
WebGLObject* findObject(WebGLObject::Type type, GLuint name);
// The script object of a live shader (rooted until deleteShader); null for none.
const se::Value* shaderScriptObject(GLuint name);

// A delete call: GL first, then the map; GL unbinds what it deletes, so the binding
// lets go of the object too.
void deleteGLObject(WebGLObject::Type type, GLuint name);

// Binds and attachments that keep what they bind alive while GL uses it.
void bindBufferAndHold(GLenum target, GLuint name);
void bindTextureAndHold(GLenum target, GLuint name);
void bindFramebufferAndHold(GLuint name);
void bindRenderbufferAndHold(GLenum target, GLuint name);
void useProgramAndHold(GLuint name);
void vertexAttribPointerAndHold(GLuint index, GLint size, GLenum type, bool normalized, GLint stride,
                                const void* pointer);
void framebufferRenderbufferAndHold(GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer);
void framebufferTexture2DAndHold(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level);
void attachShaderAndHold(GLuint program, GLuint shader);
void detachShaderAndRelease(GLuint program, GLuint shader);

// The array buffer bound now: the state cache's, or GL's when the cache does not know.
GLint boundArrayBuffer();

inline bool isVertexAttribType(GLenum type) {
    return type == GL_BYTE || type == GL_UNSIGNED_BYTE || type == GL_SHORT || type == GL_UNSIGNED_SHORT ||
           type == GL_FLOAT;
}

// Reads the default framebuffer and installs WebGLObject, its six classes and
// WebGLActiveInfo on the global object.
void registerWebGLClasses(se::Object* global);
// The engine's before-cleanup step: shaders unrooted, held objects let go (with the
// context still current), the classes forgotten.
void releaseWebGLObjects();

}  // namespace jsb_webgl

// The hand-written bodies of the table's create, delete and is rows.
bool JSB_glCreateBuffer(se::State& s);
bool JSB_glCreateFramebuffer(se::State& s);
bool JSB_glCreateRenderbuffer(se::State& s);
bool JSB_glCreateTexture(se::State& s);
bool JSB_glCreateProgram(se::State& s);
bool JSB_glCreateShader(se::State& s);
bool JSB_glDeleteBuffer(se::State& s);
bool JSB_glDeleteFramebuffer(se::State& s);
bool JSB_glDeleteProgram(se::State& s);
bool JSB_glDeleteRenderbuffer(se::State& s);
bool JSB_glDeleteShader(se::State& s);
bool JSB_glDeleteTextures(se::State& s);
bool JSB_glIsBuffer(se::State& s);
bool JSB_glIsFramebuffer(se::State& s);
bool JSB_glIsProgram(se::State& s);
bool JSB_glIsRenderbuffer(se::State& s);
bool JSB_glIsShader(se::State& s);
bool JSB_glIsTexture(se::State& s);

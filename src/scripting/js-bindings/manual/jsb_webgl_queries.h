// The WebGL binding's queries: the hand-written bodies of the table's getter rows
// (getError, getParameter, the object, uniform and attribute getters, the extensions).
// Main thread only, with the GL context current.
#pragma once

// GL's enum values and types only.
#include <GL/glew.h>

namespace se {
class State;
}

namespace jsb_webgl {

// The texture parameters getTexParameter and texParameterf/i take.
inline bool isTexParameterName(GLenum pname) { return pname >= GL_TEXTURE_MAG_FILTER && pname <= GL_TEXTURE_WRAP_T; }

}  // namespace jsb_webgl

bool JSB_glCheckFramebufferStatus(se::State& s);
bool JSB_glGetError(se::State& s);
bool JSB_glGetSupportedExtensions(se::State& s);
bool JSB_glGetParameter(se::State& s);
bool JSB_glGetShaderPrecisionFormat(se::State& s);
bool JSB_glGetProgramParameter(se::State& s);
bool JSB_glGetShaderParameter(se::State& s);
bool JSB_glGetProgramInfoLog(se::State& s);
bool JSB_glGetShaderInfoLog(se::State& s);
bool JSB_glGetShaderSource(se::State& s);
bool JSB_glGetActiveAttrib(se::State& s);
bool JSB_glGetActiveUniform(se::State& s);
bool JSB_glGetAttachedShaders(se::State& s);
bool JSB_glGetAttribLocation(se::State& s);
bool JSB_glGetUniformLocation(se::State& s);
bool JSB_glGetUniformfv(se::State& s);
bool JSB_glGetTexParameterfv(se::State& s);
bool JSB_glGetFramebufferAttachmentParameter(se::State& s);
bool JSB_glGetVertexAttrib(se::State& s);
bool JSB_glGetVertexAttribOffset(se::State& s);
bool JSB_glGetBufferParameter(se::State& s);
bool JSB_glGetRenderbufferParameter(se::State& s);

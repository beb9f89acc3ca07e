// The WebGL binding's uploads: the hand-written bodies of bufferData, texImage2D,
// texSubImage2D and shaderSource, and the check that readPixels' rectangle fits its
// view. Main thread only, with the GL context current.
#pragma once

// GL's enum values and types only.
#include <GL/glew.h>

#include <cstdint>

namespace se {
class State;
}

namespace jsb_webgl {

// The rectangle readPixels writes at GL's pack state lies inside the view of size bytes.
bool readPixelsFits(GLint width, GLint height, GLenum format, GLenum type, const uint8_t* pixels, GLsizeiptr size);

}  // namespace jsb_webgl

bool JSB_glBufferData(se::State& s);
bool JSB_glTexImage2D(se::State& s);
bool JSB_glTexSubImage2D(se::State& s);
bool JSB_glShaderSource(se::State& s);

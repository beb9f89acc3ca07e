// Shader sources the GL tests share, as the device and the program library take them
// (no #version). A test whose uniforms are its own keeps its shader beside it. Any thread.
#pragma once

namespace orvel {
namespace testsupport {

// a_position placed by the view-projection and world matrices.
inline constexpr const char* kWorldVertexShader = R"(
attribute vec2 a_position;
uniform mat4 ov_matViewProj;
uniform mat4 ov_matWorld;
void main () { gl_Position = ov_matViewProj * ov_matWorld * vec4(a_position, 0.0, 1.0); }
)";

// A sprite vertex through u_matrix: position, uv and colour, the last two passed on.
inline constexpr const char* kSpriteVertexShader = R"(
attribute vec2 a_position;
attribute vec2 a_uv0;
attribute vec4 a_color;
uniform mat4 u_matrix;
varying vec2 v_uv;
varying vec4 v_color;
void main() {
    v_uv = a_uv0;
    v_color = a_color;
    gl_Position = u_matrix * vec4(a_position, 0.0, 1.0);
}
)";

// One colour, u_color, everywhere.
inline constexpr const char* kFlatColorFragmentShader = R"(
uniform vec4 u_color;
void main () { gl_FragColor = u_color; }
)";

}  // namespace testsupport
}  // namespace orvel

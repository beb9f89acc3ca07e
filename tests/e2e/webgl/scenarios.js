// WebGL 1 scenarios run twice by the end-to-end test: in the runtime, on its __gl,
// and in a browser, on a canvas context. Each takes (gl, out) and records what it
// reads back: out.pixel(name, x, y, w, h) for pixels, out.value(name, v) for
// results. Only WebGL 1 calls that both sides take, with the same arguments.

var VS_COLOR =
  'attribute vec2 a_pos; attribute vec4 a_color;\n' +
  'varying vec4 v_color;\n' +
  'uniform vec2 u_offset; uniform float u_z;\n' +
  'void main() { v_color = a_color; gl_Position = vec4(a_pos + u_offset, u_z, 1.0); }';
var FS_COLOR =
  'precision mediump float;\n' +
  'varying vec4 v_color;\n' +
  'void main() { gl_FragColor = v_color; }';
var VS_TEX =
  'attribute vec2 a_pos; attribute vec2 a_uv;\n' +
  'varying highp vec2 v_uv;\n' +
  'void main() { v_uv = a_uv; gl_Position = vec4(a_pos, 0.0, 1.0); }';
var FS_TEX =
  'precision mediump float;\n' +
  'uniform sampler2D u_tex; uniform lowp vec4 u_tint;\n' +
  'varying highp vec2 v_uv;\n' +
  'void main() { gl_FragColor = texture2D(u_tex, v_uv) * u_tint; }';

// A call's result, or how it threw.
function tryCall(f) {
  try { return f(); } catch (e) { return 'threw ' + e.name; }
}

function makeProgram(gl, vs, fs) {
  function shader(type, source) {
    var s = gl.createShader(type);
    gl.shaderSource(s, source);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, GL.COMPILE_STATUS)) throw new Error('compile: ' + gl.getShaderInfoLog(s));
    return s;
  }
  var p = gl.createProgram();
  gl.attachShader(p, shader(GL.VERTEX_SHADER, vs));
  gl.attachShader(p, shader(GL.FRAGMENT_SHADER, fs));
  gl.bindAttribLocation(p, 0, 'a_pos');
  gl.linkProgram(p);
  if (!gl.getProgramParameter(p, GL.LINK_STATUS)) throw new Error('link: ' + gl.getProgramInfoLog(p));
  return p;
}

// A 16 x 16 target: an RGBA texture with a depth-stencil renderbuffer.
function makeTarget(gl, size) {
  var t = {size: size || 16};
  t.texture = gl.createTexture();
  gl.bindTexture(GL.TEXTURE_2D, t.texture);
  gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, t.size, t.size, 0, GL.RGBA, GL.UNSIGNED_BYTE, null, 0);
  gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, GL.NEAREST);
  t.depth = gl.createRenderbuffer();
  gl.bindRenderbuffer(GL.RENDERBUFFER, t.depth);
  gl.renderbufferStorage(GL.RENDERBUFFER, GL.DEPTH_STENCIL, t.size, t.size);
  t.fbo = gl.createFramebuffer();
  gl.bindFramebuffer(GL.FRAMEBUFFER, t.fbo);
  gl.framebufferTexture2D(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.TEXTURE_2D, t.texture, 0);
  gl.framebufferRenderbuffer(GL.FRAMEBUFFER, GL.DEPTH_STENCIL_ATTACHMENT, GL.RENDERBUFFER, t.depth);
  t.status = gl.checkFramebufferStatus(GL.FRAMEBUFFER);
  gl.viewport(0, 0, t.size, t.size);
  return t;
}

// Interleaved position (2 floats) and colour (4 normalised bytes): 12 bytes a vertex.
function colorVertices(list) {
  var buffer = new ArrayBuffer(list.length * 12);
  var f = new Float32Array(buffer), b = new Uint8Array(buffer);
  list.forEach(function(v, i) {
    f[i * 3] = v[0]; f[i * 3 + 1] = v[1];
    b[i * 12 + 8] = v[2]; b[i * 12 + 9] = v[3]; b[i * 12 + 10] = v[4]; b[i * 12 + 11] = v[5];
  });
  return buffer;
}

function useColorProgram(gl, p, buffer) {
  gl.useProgram(p);
  gl.bindBuffer(GL.ARRAY_BUFFER, buffer);
  var color = gl.getAttribLocation(p, 'a_color');
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 12, 0);
  gl.enableVertexAttribArray(color);
  gl.vertexAttribPointer(color, 4, GL.UNSIGNED_BYTE, true, 12, 8);
  gl.uniform2f(gl.getUniformLocation(p, 'u_offset'), 0, 0);
  gl.uniform1f(gl.getUniformLocation(p, 'u_z'), 0);
  return color;
}

// An axis-aligned quad as two triangles, in pixels of a 16 x 16 target.
function quad(x0, y0, x1, y1, c) {
  function n(v) { return v / 8 - 1; }
  return [[n(x0), n(y0)].concat(c), [n(x1), n(y0)].concat(c), [n(x1), n(y1)].concat(c),
          [n(x0), n(y0)].concat(c), [n(x1), n(y1)].concat(c), [n(x0), n(y1)].concat(c)];
}

var SCENARIOS = {
  clear_scissor_viewport: function(gl, out) {
    gl.viewport(0, 0, 64, 64);
    gl.disable(GL.SCISSOR_TEST);
    gl.clearColor(0.2, 0.4, 0.6, 1);
    gl.clear(GL.COLOR_BUFFER_BIT);
    gl.enable(GL.SCISSOR_TEST);
    gl.scissor(4, 8, 6, 3);
    gl.clearColor(1, 0, 0.5, 1);
    gl.clear(GL.COLOR_BUFFER_BIT);
    gl.colorMask(false, true, false, true);
    gl.scissor(12, 2, 3, 9);
    gl.clearColor(0, 0, 0, 1);
    gl.clear(GL.COLOR_BUFFER_BIT);
    gl.colorMask(true, true, true, true);
    out.pixel('default framebuffer', 0, 0, 16, 16);
    out.value('scissor box', gl.getParameter(GL.SCISSOR_BOX));
    out.value('scissor test', gl.isEnabled(GL.SCISSOR_TEST));
    out.value('clear colour', gl.getParameter(GL.COLOR_CLEAR_VALUE));
    out.value('viewport', gl.getParameter(GL.VIEWPORT));
    gl.disable(GL.SCISSOR_TEST);
    out.value('error', gl.getError());
  },

  textured_quad: function(gl, out) {
    var target = makeTarget(gl);
    out.value('status', target.status);
    var p = makeProgram(gl, VS_TEX, FS_TEX);
    gl.useProgram(p);
    var uv = gl.getAttribLocation(p, 'a_uv');
    var vb = gl.createBuffer();
    gl.bindBuffer(GL.ARRAY_BUFFER, vb);
    gl.bufferData(GL.ARRAY_BUFFER, new Float32Array([-1, -1, 0, 0,  1, -1, 2, 0,  -1, 1, 0, 2,  1, 1, 2, 2]),
                  GL.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 16, 0);
    gl.enableVertexAttribArray(uv);
    gl.vertexAttribPointer(uv, 2, GL.FLOAT, false, 16, 8);
    var tex = gl.createTexture();
    gl.activeTexture(GL.TEXTURE1);
    gl.bindTexture(GL.TEXTURE_2D, tex);
    var texels = new Uint8Array(4 * 4 * 4);
    for (var i = 0; i < 16; ++i) {
      texels[i * 4] = (i * 17) & 255; texels[i * 4 + 1] = (255 - i * 13) & 255;
      texels[i * 4 + 2] = (i % 3) * 120; texels[i * 4 + 3] = 255;
    }
    gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 4, 4, 0, GL.RGBA, GL.UNSIGNED_BYTE, texels, 0);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, GL.NEAREST);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MAG_FILTER, GL.NEAREST);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_S, GL.REPEAT);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_T, GL.MIRRORED_REPEAT);
    gl.uniform1i(gl.getUniformLocation(p, 'u_tex'), 1);
    gl.uniform4f(gl.getUniformLocation(p, 'u_tint'), 1, 1, 1, 1);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(GL.COLOR_BUFFER_BIT);
    gl.drawArrays(GL.TRIANGLE_STRIP, 0, 4);
    out.pixel('nearest, repeat and mirrored', 0, 0, 16, 16);
    // A sub-image, and a tint.
    gl.texSubImage2D(GL.TEXTURE_2D, 0, 1, 1, 2, 2, GL.RGBA, GL.UNSIGNED_BYTE,
                     new Uint8Array([255, 255, 255, 255,  0, 0, 0, 255,  10, 20, 30, 255,  200, 100, 50, 255]), 0);
    gl.uniform4fv(gl.getUniformLocation(p, 'u_tint'), [1, 0.5, 0.25, 1]);
    gl.drawArrays(GL.TRIANGLE_STRIP, 0, 4);
    out.pixel('sub-image, tinted', 0, 0, 16, 16);
    // Luminance data with a flip on upload, magnified with linear filtering.
    gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 1);
    gl.texImage2D(GL.TEXTURE_2D, 0, GL.LUMINANCE, 2, 2, 0, GL.LUMINANCE, GL.UNSIGNED_BYTE,
                  new Uint8Array([0, 255, 0, 0, 128, 64, 0, 0]), 4);
    gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 0);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_S, GL.CLAMP_TO_EDGE);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_T, GL.CLAMP_TO_EDGE);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MAG_FILTER, GL.LINEAR);
    gl.uniform4f(gl.getUniformLocation(p, 'u_tint'), 1, 1, 1, 1);
    gl.drawArrays(GL.TRIANGLE_STRIP, 0, 4);
    out.pixel('luminance, flipped, linear', 0, 0, 16, 16);
    // Mipmaps of an 8 x 8 checkerboard, minified to its 1 x 1 level.
    var checker = new Uint8Array(8 * 8 * 4);
    for (var y = 0; y < 8; ++y) for (var x = 0; x < 8; ++x) {
      var on = (x + y) % 2 ? 255 : 0;
      checker.set([on, 255 - on, 60, 255], (y * 8 + x) * 4);
    }
    gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 8, 8, 0, GL.RGBA, GL.UNSIGNED_BYTE, checker, 0);
    gl.generateMipmap(GL.TEXTURE_2D);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, GL.NEAREST_MIPMAP_NEAREST);
    gl.viewport(0, 0, 1, 1);
    gl.drawArrays(GL.TRIANGLE_STRIP, 0, 4);
    out.pixel('mipmapped checkerboard', 0, 0, 1, 1);
    out.value('min filter', gl.getTexParameter(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER));
    out.value('texture binding', gl.getParameter(GL.TEXTURE_BINDING_2D) === tex);
    out.value('active texture', gl.getParameter(GL.ACTIVE_TEXTURE));
    out.value('error', gl.getError());
  },

  draws_indexed_and_plain: function(gl, out) {
    makeTarget(gl);
    var p = makeProgram(gl, VS_COLOR, FS_COLOR);
    var vb = gl.createBuffer();
    var verts = [].concat(
      quad(0, 0, 8, 8, [255, 0, 0, 255]),
      quad(8, 8, 16, 16, [0, 255, 0, 255]),
      [[-1, 0, 0, 0, 255, 255], [0, 0, 0, 0, 255, 255], [0, 1, 0, 0, 255, 255], [-1, 1, 255, 255, 0, 255]]);
    gl.bindBuffer(GL.ARRAY_BUFFER, vb);
    gl.bufferData(GL.ARRAY_BUFFER, colorVertices(verts), GL.STATIC_DRAW);
    var color = useColorProgram(gl, p, vb);
    gl.clearColor(0.5, 0.5, 0.5, 1);
    gl.clear(GL.COLOR_BUFFER_BIT);
    gl.drawArrays(GL.TRIANGLES, 0, 6);
    gl.drawArrays(GL.TRIANGLES, 6, 6);
    out.pixel('two plain draws', 0, 0, 16, 16);
    // The last four vertices, indexed: bytes for one triangle, shorts at an offset for the other.
    var ib = gl.createBuffer();
    gl.bindBuffer(GL.ELEMENT_ARRAY_BUFFER, ib);
    gl.bufferData(GL.ELEMENT_ARRAY_BUFFER, new Uint8Array([12, 13, 14, 0, 12, 0, 14, 0, 15, 0]), GL.STATIC_DRAW);
    gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_BYTE, 0);
    gl.clear(GL.COLOR_BUFFER_BIT);
    gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 4);
    out.pixel('indexed, short indices at an offset', 0, 0, 16, 16);
    // A constant colour for a disabled attribute array.
    gl.disableVertexAttribArray(color);
    gl.vertexAttrib4f(color, 0.25, 0.5, 1, 1);
    gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_BYTE, 0);
    out.pixel('constant attribute', 0, 0, 16, 16);
    out.value('element buffer size', gl.getBufferParameter(GL.ELEMENT_ARRAY_BUFFER, GL.BUFFER_SIZE));
    out.value('element binding', gl.getParameter(GL.ELEMENT_ARRAY_BUFFER_BINDING) === ib);
    out.value('current attribute', gl.getVertexAttrib(color, GL.CURRENT_VERTEX_ATTRIB));
    out.value('attribute enabled', gl.getVertexAttrib(0, GL.VERTEX_ATTRIB_ARRAY_ENABLED));
    out.value('attribute stride', gl.getVertexAttrib(color, GL.VERTEX_ATTRIB_ARRAY_STRIDE));
    out.value('attribute normalized', gl.getVertexAttrib(color, GL.VERTEX_ATTRIB_ARRAY_NORMALIZED));
    out.value('attribute buffer', gl.getVertexAttrib(color, GL.VERTEX_ATTRIB_ARRAY_BUFFER_BINDING) === vb);
    out.value('attribute offset', gl.getVertexAttribOffset(color, GL.VERTEX_ATTRIB_ARRAY_POINTER));
    out.value('error', gl.getError());
  },

  framebuffers_and_renderbuffers: function(gl, out) {
    var color = gl.createRenderbuffer();
    gl.bindRenderbuffer(GL.RENDERBUFFER, color);
    gl.renderbufferStorage(GL.RENDERBUFFER, GL.RGBA4, 16, 16);
    var depth = gl.createRenderbuffer();
    gl.bindRenderbuffer(GL.RENDERBUFFER, depth);
    gl.renderbufferStorage(GL.RENDERBUFFER, GL.DEPTH_COMPONENT16, 16, 16);
    var fbo = gl.createFramebuffer();
    gl.bindFramebuffer(GL.FRAMEBUFFER, fbo);
    gl.framebufferRenderbuffer(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.RENDERBUFFER, color);
    gl.framebufferRenderbuffer(GL.FRAMEBUFFER, GL.DEPTH_ATTACHMENT, GL.RENDERBUFFER, depth);
    out.value('status', gl.checkFramebufferStatus(GL.FRAMEBUFFER));
    out.value('colour is a renderbuffer', gl.getFramebufferAttachmentParameter(
        GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE));
    out.value('colour object', gl.getFramebufferAttachmentParameter(
        GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.FRAMEBUFFER_ATTACHMENT_OBJECT_NAME) === color);
    out.value('depth object', gl.getFramebufferAttachmentParameter(
        GL.FRAMEBUFFER, GL.DEPTH_ATTACHMENT, GL.FRAMEBUFFER_ATTACHMENT_OBJECT_NAME) === depth);
    gl.bindRenderbuffer(GL.RENDERBUFFER, color);
    out.value('width', gl.getRenderbufferParameter(GL.RENDERBUFFER, GL.RENDERBUFFER_WIDTH));
    out.value('height', gl.getRenderbufferParameter(GL.RENDERBUFFER, GL.RENDERBUFFER_HEIGHT));
    out.value('format', gl.getRenderbufferParameter(GL.RENDERBUFFER, GL.RENDERBUFFER_INTERNAL_FORMAT));
    out.value('renderbuffer binding', gl.getParameter(GL.RENDERBUFFER_BINDING) === color);
    out.value('framebuffer binding', gl.getParameter(GL.FRAMEBUFFER_BINDING) === fbo);
    out.value('is framebuffer', gl.isFramebuffer(fbo));
    out.value('is renderbuffer', gl.isRenderbuffer(color));
    out.value('texture asked if a renderbuffer', tryCall(function() { return gl.isRenderbuffer(gl.createTexture()); }));
    gl.viewport(0, 0, 16, 16);
    gl.clearColor(0.2, 0.4, 0.6, 0.8);
    gl.clearDepth(1);
    gl.clear(GL.COLOR_BUFFER_BIT | GL.DEPTH_BUFFER_BIT);
    var p = makeProgram(gl, VS_COLOR, FS_COLOR);
    var vb = gl.createBuffer();
    gl.bindBuffer(GL.ARRAY_BUFFER, vb);
    gl.bufferData(GL.ARRAY_BUFFER, colorVertices(quad(2, 2, 12, 12, [255, 0, 255, 255]).concat(
        quad(6, 6, 16, 16, [0, 255, 255, 255]))), GL.STATIC_DRAW);
    useColorProgram(gl, p, vb);
    gl.enable(GL.DEPTH_TEST);
    gl.uniform1f(gl.getUniformLocation(p, 'u_z'), 0.2);
    gl.drawArrays(GL.TRIANGLES, 0, 6);
    gl.uniform1f(gl.getUniformLocation(p, 'u_z'), 0.6);
    gl.drawArrays(GL.TRIANGLES, 6, 6);
    gl.disable(GL.DEPTH_TEST);
    out.pixel('RGBA4 colour with a 16-bit depth buffer', 0, 0, 16, 16);
    // Back to the window, then the framebuffer and its renderbuffers go.
    gl.bindFramebuffer(GL.FRAMEBUFFER, null);
    out.value('window bound', gl.getParameter(GL.FRAMEBUFFER_BINDING));
    gl.deleteFramebuffer(fbo);
    gl.deleteRenderbuffer(color);
    out.value('deleted is framebuffer', gl.isFramebuffer(fbo));
    out.value('error', gl.getError());
  },

  blending: function(gl, out) {
    makeTarget(gl);
    var p = makeProgram(gl, VS_COLOR, FS_COLOR);
    var vb = gl.createBuffer();
    gl.bindBuffer(GL.ARRAY_BUFFER, vb);
    var cases = [
      [GL.FUNC_ADD, GL.SRC_ALPHA, GL.ONE_MINUS_SRC_ALPHA, GL.ONE, GL.ZERO],
      [GL.FUNC_SUBTRACT, GL.ONE, GL.ONE, GL.ONE, GL.ONE],
      [GL.FUNC_REVERSE_SUBTRACT, GL.ONE, GL.ONE, GL.ZERO, GL.ONE],
      [GL.FUNC_ADD, GL.CONSTANT_COLOR, GL.ONE_MINUS_CONSTANT_COLOR, GL.CONSTANT_ALPHA, GL.ZERO],
      [GL.FUNC_ADD, GL.DST_COLOR, GL.ZERO, GL.ONE, GL.ONE_MINUS_SRC_ALPHA],
      [GL.FUNC_ADD, GL.ONE_MINUS_DST_ALPHA, GL.SRC_COLOR, GL.DST_ALPHA, GL.ONE],
    ];
    var verts = [];
    cases.forEach(function(c, i) {
      verts = verts.concat(quad(0, i * 2, 16, i * 2 + 2, [200, 100, 50, 128]));
    });
    gl.bufferData(GL.ARRAY_BUFFER, colorVertices(verts), GL.STATIC_DRAW);
    useColorProgram(gl, p, vb);
    gl.clearColor(0.4, 0.6, 0.8, 0.5);
    gl.clear(GL.COLOR_BUFFER_BIT);
    gl.enable(GL.BLEND);
    gl.blendColor(0.5, 0.25, 1, 0.75);
    cases.forEach(function(c, i) {
      gl.blendEquationSeparate(c[0], i === 1 ? GL.FUNC_ADD : c[0]);
      gl.blendFuncSeparate(c[1], c[2], c[3], c[4]);
      gl.drawArrays(GL.TRIANGLES, i * 6, 6);
    });
    out.value('equation', gl.getParameter(GL.BLEND_EQUATION_RGB));
    out.value('src rgb', gl.getParameter(GL.BLEND_SRC_RGB));
    out.value('dst alpha', gl.getParameter(GL.BLEND_DST_ALPHA));
    out.value('blend colour', gl.getParameter(GL.BLEND_COLOR));
    gl.blendEquation(GL.FUNC_ADD);
    gl.blendFunc(GL.ONE, GL.ONE);
    gl.disable(GL.BLEND);
    out.value('blend', gl.getParameter(GL.BLEND));
    out.pixel('six blend modes', 0, 0, 1, 12);
    out.value('error', gl.getError());
  },

  depth_and_stencil: function(gl, out) {
    makeTarget(gl);
    var p = makeProgram(gl, VS_COLOR, FS_COLOR);
    var vb = gl.createBuffer();
    gl.bindBuffer(GL.ARRAY_BUFFER, vb);
    gl.bufferData(GL.ARRAY_BUFFER, colorVertices([].concat(
      quad(0, 0, 10, 10, [255, 0, 0, 255]),
      quad(4, 4, 14, 14, [0, 255, 0, 255]),
      quad(2, 6, 16, 8, [0, 0, 255, 255]),
      quad(0, 0, 16, 16, [255, 255, 255, 255]))), GL.STATIC_DRAW);
    useColorProgram(gl, p, vb);
    var z = gl.getUniformLocation(p, 'u_z');
    gl.clearColor(0, 0, 0, 1);
    gl.clearDepth(0.75);
    gl.clearStencil(1);
    gl.clear(GL.COLOR_BUFFER_BIT | GL.DEPTH_BUFFER_BIT | GL.STENCIL_BUFFER_BIT);
    gl.enable(GL.DEPTH_TEST);
    gl.depthFunc(GL.LESS);
    gl.enable(GL.STENCIL_TEST);
    gl.stencilFunc(GL.ALWAYS, 0, 0xFF);
    gl.stencilOp(GL.KEEP, GL.INCR, GL.INCR);
    gl.uniform1f(z, 0.0);
    gl.drawArrays(GL.TRIANGLES, 0, 6);
    gl.uniform1f(z, 0.25);
    gl.drawArrays(GL.TRIANGLES, 6, 6);
    // Behind everything drawn so far, and not written to depth.
    gl.depthMask(false);
    gl.depthFunc(GL.GREATER);
    gl.stencilOpSeparate(GL.FRONT_AND_BACK, GL.KEEP, GL.DECR, GL.INVERT);
    gl.uniform1f(z, 0.1);
    gl.drawArrays(GL.TRIANGLES, 12, 6);
    gl.depthMask(true);
    out.pixel('depth tests', 0, 0, 16, 16);
    // Show the stencil values: white where the stencil equals 2.
    gl.disable(GL.DEPTH_TEST);
    gl.stencilFuncSeparate(GL.FRONT_AND_BACK, GL.EQUAL, 2, 0xFF);
    gl.stencilOp(GL.KEEP, GL.KEEP, GL.KEEP);
    gl.clear(GL.COLOR_BUFFER_BIT);
    gl.drawArrays(GL.TRIANGLES, 18, 6);
    out.pixel('stencil equal 2', 0, 0, 16, 16);
    gl.stencilMask(0x0F);
    gl.stencilFunc(GL.NOTEQUAL, 1, 0x03);
    gl.clear(GL.COLOR_BUFFER_BIT);
    gl.drawArrays(GL.TRIANGLES, 18, 6);
    out.pixel('stencil not 1 under mask 3', 0, 0, 16, 16);
    out.value('depth func', gl.getParameter(GL.DEPTH_FUNC));
    out.value('depth clear', gl.getParameter(GL.DEPTH_CLEAR_VALUE));
    out.value('stencil func', gl.getParameter(GL.STENCIL_FUNC));
    out.value('stencil ref', gl.getParameter(GL.STENCIL_REF));
    out.value('stencil value mask', gl.getParameter(GL.STENCIL_VALUE_MASK));
    out.value('stencil writemask', gl.getParameter(GL.STENCIL_WRITEMASK));
    out.value('stencil back zfail', gl.getParameter(GL.STENCIL_BACK_PASS_DEPTH_FAIL));
    out.value('stencil clear', gl.getParameter(GL.STENCIL_CLEAR_VALUE));
    out.value('depth writemask', gl.getParameter(GL.DEPTH_WRITEMASK));
    out.value('stencil test', gl.isEnabled(GL.STENCIL_TEST));
    gl.disable(GL.STENCIL_TEST);
    gl.stencilMask(0xFF);
    out.value('error', gl.getError());
  },

  uniforms: function(gl, out) {
    makeTarget(gl);
    var p = makeProgram(gl, 'attribute vec2 a_pos; void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }',
      'precision highp float;\n' +
      'uniform float f; uniform vec2 f2; uniform vec3 f3; uniform vec4 f4;\n' +
      'uniform int i; uniform ivec2 i2; uniform ivec3 i3; uniform ivec4 i4;\n' +
      'uniform bool b; uniform bvec2 b2; uniform bvec3 b3; uniform bvec4 b4;\n' +
      'uniform mat2 m2; uniform mat3 m3; uniform mat4 m4; uniform sampler2D s;\n' +
      'uniform float arr[3];\n' +
      'void main() {\n' +
      '  vec4 c = vec4(f, f2.y, f3.z, f4.w) * 0.25;\n' +
      '  c += vec4(float(i + i2.y + i3.z + i4.w)) / 64.0;\n' +
      '  if (b && b2.y && b3.z && !b4.w) c.r += 0.125;\n' +
      '  c += vec4(m2[1][0], m3[2][1], m4[3][2], 0.0) * 0.0625;\n' +
      '  c += vec4(arr[0], arr[1], arr[2], texture2D(s, vec2(0.5)).a) * 0.03125;\n' +
      '  gl_FragColor = c;\n' +
      '}');
    gl.useProgram(p);
    function L(n) { return gl.getUniformLocation(p, n); }
    gl.uniform1f(L('f'), 0.5);
    gl.uniform2fv(L('f2'), [0.1, 0.6]);
    gl.uniform3f(L('f3'), 0.2, 0.3, 0.8);
    gl.uniform4fv(L('f4'), new Float32Array([0.1, 0.2, 0.3, 0.9]));
    gl.uniform1i(L('i'), 3);
    gl.uniform2iv(L('i2'), [1, 4]);
    gl.uniform3i(L('i3'), 1, 2, 5);
    gl.uniform4iv(L('i4'), new Int32Array([1, 2, 3, 6]));
    gl.uniform1i(L('b'), 1);
    gl.uniform2i(L('b2'), 0, 1);
    gl.uniform3iv(L('b3'), [1, 0, 1]);
    gl.uniform4i(L('b4'), 1, 1, 1, 0);
    gl.uniformMatrix2fv(L('m2'), false, [1, 2, 3, 4]);
    gl.uniformMatrix3fv(L('m3'), false, [1, 2, 3, 4, 5, 6, 7, 8, 9]);
    gl.uniformMatrix4fv(L('m4'), false, new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, 0.25, 2, 1]));
    gl.uniform1i(L('s'), 2);
    gl.uniform1fv(L('arr'), [1, 2, 4]);
    ['f', 'f2', 'f3', 'f4', 'i', 'i2', 'i3', 'i4', 'b', 'b2', 'b3', 'b4', 'm2', 'm3', 'm4', 's', 'arr'].forEach(
      function(n) { out.value(n, gl.getUniform(p, L(n))); });
    out.value('active uniforms', gl.getProgramParameter(p, GL.ACTIVE_UNIFORMS));
    var infos = [];
    for (var k = 0; k < gl.getProgramParameter(p, GL.ACTIVE_UNIFORMS); ++k) infos.push(gl.getActiveUniform(p, k));
    infos.sort(function(a, b) { return a.name < b.name ? -1 : 1; });
    out.value('active uniform infos', infos.map(function(u) { return [u.name, u.type, u.size]; }));
    var vb = gl.createBuffer();
    gl.bindBuffer(GL.ARRAY_BUFFER, vb);
    gl.bufferData(GL.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), GL.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 0, 0);
    gl.drawArrays(GL.TRIANGLES, 0, 3);
    out.pixel('a colour made of every uniform', 7, 7, 1, 1);
    out.value('error', gl.getError());
  },

  read_pixels: function(gl, out) {
    makeTarget(gl);
    var p = makeProgram(gl, VS_COLOR, FS_COLOR);
    var vb = gl.createBuffer();
    gl.bindBuffer(GL.ARRAY_BUFFER, vb);
    var verts = [];
    for (var y = 0; y < 4; ++y) for (var x = 0; x < 4; ++x) {
      verts = verts.concat(quad(x * 4, y * 4, x * 4 + 4, y * 4 + 4, [x * 80, y * 80, (x + y) * 30, 255 - x * 20]));
    }
    gl.bufferData(GL.ARRAY_BUFFER, colorVertices(verts), GL.STATIC_DRAW);
    useColorProgram(gl, p, vb);
    gl.drawArrays(GL.TRIANGLES, 0, verts.length);
    out.pixel('whole target', 0, 0, 16, 16);
    // Odd rectangles at the pack alignments 1 and 8: rows padded as GL packs them.
    [1, 8].forEach(function(alignment) {
      gl.pixelStorei(GL.PACK_ALIGNMENT, alignment);
      var rows = alignment === 1 ? 3 * 4 * 5 : (Math.ceil(3 * 4 / 8) * 8) * 4 + 3 * 4;
      var px = new Uint8Array(rows);
      gl.readPixels(3, 5, 3, 5, GL.RGBA, GL.UNSIGNED_BYTE, px);
      var kept = [];
      var stride = alignment === 1 ? 12 : 16;
      for (var r = 0; r < 5; ++r) kept = kept.concat(Array.prototype.slice.call(px, r * stride, r * stride + 12));
      out.value('3 x 5 at alignment ' + alignment, kept);
    });
    gl.pixelStorei(GL.PACK_ALIGNMENT, 4);
    out.value('pack alignment', gl.getParameter(GL.PACK_ALIGNMENT));
    out.value('error', gl.getError());
  },

  error_sequence: function(gl, out) {
    var t = makeTarget(gl);
    var p = makeProgram(gl, VS_COLOR, FS_COLOR);
    var calls = [
      ['bindTexture with a bad target', function() { gl.bindTexture(GL.TEXTURE_2D + 1, gl.createTexture()); }],
      ['blendEquation', function() { gl.blendEquation(GL.ONE); }],
      ['blendFunc constant colour with constant alpha', function() {
        gl.blendFunc(GL.CONSTANT_COLOR, GL.CONSTANT_ALPHA); }],
      ['bufferData with a bad usage', function() {
        gl.bindBuffer(GL.ARRAY_BUFFER, gl.createBuffer());
        gl.bufferData(GL.ARRAY_BUFFER, 4, GL.ONE);
      }],
      ['createShader with a bad type', function() { gl.createShader(GL.TEXTURE_2D); }],
      ['depthRange reversed', function() { gl.depthRange(1, 0); }],
      ['drawArrays without a program', function() { gl.useProgram(null); gl.drawArrays(GL.TRIANGLES, 0, 3); }],
      ['drawArrays past the buffer', function() {
        gl.useProgram(p);
        var b = gl.createBuffer();
        gl.bindBuffer(GL.ARRAY_BUFFER, b);
        gl.bufferData(GL.ARRAY_BUFFER, 16, GL.STATIC_DRAW);
        gl.enableVertexAttribArray(0);
        gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 0, 0);
        gl.drawArrays(GL.TRIANGLES, 0, 3);
      }],
      ['drawElements at an odd offset', function() { gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 1); }],
      ['drawElements with a bad type', function() { gl.drawElements(GL.TRIANGLES, 3, GL.FLOAT, 0); }],
      ['drawElements without an element buffer', function() {
        gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 0); }],
      ['enable with a bad capability', function() { gl.enable(GL.TEXTURE_2D); }],
      ['disable with a bad capability', function() { gl.disable(0x1234); }],
      ['disable GL_TEXTURE_2D', function() { gl.disable(GL.TEXTURE_2D); }],
      ['framebufferTexture2D at level 1', function() {
        gl.framebufferTexture2D(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.TEXTURE_2D, t.texture, 1); }],
      ['pixelStorei with a bad name', function() { gl.pixelStorei(GL.TEXTURE_2D, 1); }],
      ['readPixels into a short view', function() {
        gl.readPixels(0, 0, 2, 2, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(15)); }],
      ['texImage2D with another internal format', function() {
        gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGB, 1, 1, 0, GL.RGBA, GL.UNSIGNED_BYTE, null, 0); }],
      ['texImage2D from a short view', function() {
        gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 2, 2, 0, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(15), 0); }],
      ['texParameteri with a bad name', function() { gl.texParameteri(GL.TEXTURE_2D, GL.BLEND, 1); }],
      ['uniformMatrix4fv transposed', function() {
        gl.uniformMatrix4fv(gl.getUniformLocation(p, 'u_z'), true, new Float32Array(16)); }],
      ['vertexAttribPointer with stride 256', function() {
        gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 256, 0); }],
      ['vertexAttribPointer with a float stride of 6', function() {
        gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 6, 0); }],
      ['vertexAttrib4fv with three values', function() { gl.vertexAttrib4fv(1, [1, 2, 3]); }],
      ['checkFramebufferStatus with a bad target', function() { gl.checkFramebufferStatus(GL.RENDERBUFFER); }],
      ['getActiveAttrib at -1', function() { gl.getActiveAttrib(p, -1); }],
      ['a good call', function() { gl.clear(GL.COLOR_BUFFER_BIT); }],
    ];
    calls.forEach(function(c) {
      try { c[1](); } catch (e) { out.value(c[0], 'threw ' + e.name); return; }
      out.value(c[0], [gl.getError(), gl.getError()]);
    });
    // Two failed checks in a row, and one failed check after an error GL raised.
    gl.bindTexture(GL.TEXTURE_2D + 1, null);
    gl.depthRange(1, 0);
    out.value('two failed checks', [gl.getError(), gl.getError(), gl.getError()]);
    gl.disable(0x1234);
    gl.depthRange(1, 0);
    out.value('a GL error, then a failed check', [gl.getError(), gl.getError(), gl.getError()]);
  },

  parameter_queries: function(gl, out) {
    var b = gl.createBuffer(), t = gl.createTexture();
    var p = makeProgram(gl, VS_COLOR, FS_COLOR);
    out.value('array buffer before', gl.getParameter(GL.ARRAY_BUFFER_BINDING));
    gl.bindBuffer(GL.ARRAY_BUFFER, b);
    gl.bindTexture(GL.TEXTURE_2D, t);
    gl.useProgram(p);
    out.value('array buffer', gl.getParameter(GL.ARRAY_BUFFER_BINDING) === b);
    out.value('texture', gl.getParameter(GL.TEXTURE_BINDING_2D) === t);
    out.value('program', gl.getParameter(GL.CURRENT_PROGRAM) === p);
    out.value('framebuffer', gl.getParameter(GL.FRAMEBUFFER_BINDING));
    gl.viewport(3, 4, 50, 60);
    gl.depthRange(0.25, 0.5);
    gl.colorMask(true, false, true, false);
    gl.cullFace(GL.FRONT);
    gl.frontFace(GL.CW);
    gl.enable(GL.CULL_FACE);
    gl.lineWidth(1);
    gl.polygonOffset(2, 3);
    gl.sampleCoverage(0.5, true);
    gl.hint(GL.GENERATE_MIPMAP_HINT, GL.NICEST);
    gl.pixelStorei(GL.UNPACK_ALIGNMENT, 2);
    gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 1);
    gl.pixelStorei(GL.UNPACK_PREMULTIPLY_ALPHA_WEBGL, 1);
    gl.stencilFunc(GL.LEQUAL, 5, 0x7F);
    gl.stencilMaskSeparate(GL.BACK, 0x3C);
    gl.stencilOp(GL.REPLACE, GL.INCR_WRAP, GL.DECR_WRAP);
    gl.activeTexture(GL.TEXTURE1);
    var names = ['VIEWPORT', 'DEPTH_RANGE', 'COLOR_WRITEMASK', 'CULL_FACE', 'CULL_FACE_MODE', 'FRONT_FACE',
      'LINE_WIDTH', 'POLYGON_OFFSET_FACTOR', 'POLYGON_OFFSET_UNITS', 'SAMPLE_COVERAGE_VALUE',
      'SAMPLE_COVERAGE_INVERT', 'GENERATE_MIPMAP_HINT', 'UNPACK_ALIGNMENT', 'UNPACK_FLIP_Y_WEBGL',
      'UNPACK_PREMULTIPLY_ALPHA_WEBGL', 'UNPACK_COLORSPACE_CONVERSION_WEBGL', 'STENCIL_FUNC', 'STENCIL_REF',
      'STENCIL_VALUE_MASK', 'STENCIL_BACK_WRITEMASK', 'STENCIL_WRITEMASK', 'STENCIL_FAIL',
      'STENCIL_PASS_DEPTH_FAIL', 'STENCIL_BACK_PASS_DEPTH_PASS', 'STENCIL_BACK_VALUE_MASK', 'ACTIVE_TEXTURE',
      'DITHER', 'POLYGON_OFFSET_FILL', 'BLEND_EQUATION_ALPHA', 'COMPRESSED_TEXTURE_FORMATS', 'MAX_VARYING_VECTORS',
      'RED_BITS', 'DEPTH_BITS', 'STENCIL_BITS', 'MAX_VERTEX_ATTRIBS', 'MAX_TEXTURE_SIZE',
      'MAX_COMBINED_TEXTURE_IMAGE_UNITS', 'MAX_VERTEX_UNIFORM_VECTORS', 'MAX_FRAGMENT_UNIFORM_VECTORS',
      'MAX_VIEWPORT_DIMS'];
    names.forEach(function(n) { out.value(n, gl.getParameter(GL[n])); });
    gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 0);
    gl.pixelStorei(GL.UNPACK_PREMULTIPLY_ALPHA_WEBGL, 0);
    gl.disable(GL.CULL_FACE);
    out.value('version is text', typeof gl.getParameter(GL.VERSION));
    out.value('attribute location', gl.getAttribLocation(p, 'a_color'));
    out.value('missing attribute', gl.getAttribLocation(p, 'nothing'));
    out.value('missing uniform', gl.getUniformLocation(p, 'nothing'));
    out.value('uniform location kind', typeof gl.getUniformLocation(p, 'u_z'));
    var shaders = gl.getAttachedShaders(p);
    out.value('attached', shaders.length);
    out.value('shader types', shaders.map(function(s) { return gl.getShaderParameter(s, GL.SHADER_TYPE); }));
    out.value('compiled', gl.getShaderParameter(shaders[0], GL.COMPILE_STATUS));
    out.value('program attached', gl.getProgramParameter(p, GL.ATTACHED_SHADERS));
    out.value('active attribute count', gl.getProgramParameter(p, GL.ACTIVE_ATTRIBUTES));
    out.value('validate before', gl.getProgramParameter(p, GL.VALIDATE_STATUS));
    var attributes = [0, 1].map(function(k) { var a = gl.getActiveAttrib(p, k); return [a.name, a.type, a.size]; });
    attributes.sort();
    out.value('active attributes', attributes);
    out.value('active attribute past the end', gl.getActiveAttrib(p, 9));
    gl.getError();
    out.value('shader source', gl.getShaderSource(shaders[1]));
    out.value('precision', (function(f) { return [f.rangeMin, f.rangeMax, f.precision]; })(
      gl.getShaderPrecisionFormat(GL.FRAGMENT_SHADER, GL.HIGH_FLOAT)));
    out.value('extensions', gl.getSupportedExtensions().length > 0);
    out.value('is buffer', [gl.isBuffer(b), gl.isBuffer(null), gl.isTexture(t), gl.isProgram(p),
                            gl.isShader(shaders[0])]);
    out.value('texture asked if a buffer', tryCall(function() { return gl.isBuffer(t); }));
    out.value('buffer usage', (gl.bufferData(GL.ARRAY_BUFFER, 8, GL.DYNAMIC_DRAW),
                               gl.getBufferParameter(GL.ARRAY_BUFFER, GL.BUFFER_USAGE)));
    gl.deleteBuffer(b);
    out.value('deleted buffer', [gl.isBuffer(b), gl.getParameter(GL.ARRAY_BUFFER_BINDING)]);
    gl.deleteTexture(t);
    gl.deleteProgram(p);
    out.value('deleted program', gl.getParameter(GL.CURRENT_PROGRAM) === p);
    gl.useProgram(null);
    out.value('program after use null', gl.getParameter(GL.CURRENT_PROGRAM));
    out.value('error', gl.getError());
  },

  // WebGL 1 shader texts that a browser compiles (or refuses), whatever their
  // precision words, preprocessor tests of GL_ES, #version placement and ES limits.
  shader_sources: function(gl, out) {
    var vs = '#ifdef GL_ES\nprecision highp float;\n#endif\n' +
      'attribute vec2 a_pos;\nvarying lowp vec4 v;\n' +
      'void main() { v = vec4(a_pos, 0.0, 1.0); gl_Position = vec4(a_pos, 0.0, 1.0); }';
    var sources = [
      ['qualifier starting the line after a comment',
       'precision mediump float;\n// helper\nmediump vec4 f(in vec4 v) { return v; }\n' +
       'void main() { gl_FragColor = f(vec4(1.0, 0.5, 0.0, 1.0)); }'],
      ['qualifier starting the line after a define',
       'precision mediump float;\n#define HALF 0.5\nhighp float g() { return HALF; }\n' +
       'void main() { gl_FragColor = vec4(g()); }'],
      ['qualifiers in a parameter list and a declaration',
       'precision mediump float;\nvarying lowp vec4 v;\nvec4 h(highp vec2 a,lowp float b) { return vec4(a, b, 1.0); }\n' +
       'void main() { gl_FragColor = h(v.xy, 0.25); }'],
      ['precision statement under ifdef GL_ES',
       '#ifdef GL_ES\nprecision mediump float;\n#endif\nvoid main() { float a = 0.5; gl_FragColor = vec4(a); }'],
      ['GL_ES defined as 1',
       '#if !defined(GL_ES) || GL_ES != 1\n#error GL_ES\n#endif\n#ifndef GL_ES\n#error GL_ES\n#endif\n' +
       'precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }'],
      ['version after comments and blank lines',
       '// a shader\n\n/* with a version\n   after comments */\n#version 100\nprecision mediump float;\n' +
       'void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }'],
      ['ES limits as constants',
       'precision mediump float;\nconst int vu = gl_MaxVertexUniformVectors;\nconst int fu = gl_MaxFragmentUniformVectors;\n' +
       'uniform vec4 u[gl_MaxVaryingVectors > 4 ? 4 : 1];\n' +
       'void main() { gl_FragColor = vec4(float(vu >= 128), float(fu >= 16), float(gl_MaxVaryingVectors >= 8), 1.0) + u[0]; }'],
      ['one line using gl_PointCoord',
       'precision mediump float; void main() { gl_FragColor = vec4(gl_PointCoord, 0.0, 1.0); }'],
      ['two version lines', '#version 100\n#version 100\nprecision mediump float;\nvoid main() {}'],
      ['version after code', 'precision mediump float;\n#version 100\nvoid main() {}'],
      ['version 300 es', '#version 300 es\nprecision mediump float;\nout vec4 c;\nvoid main() { c = vec4(1.0); }'],
      ['an undeclared name', 'precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0) + nothing; }'],
    ];
    function compiled(type, source) {
      var s = gl.createShader(type);
      gl.shaderSource(s, source);
      gl.compileShader(s);
      return s;
    }
    out.value('vertex shader', gl.getShaderParameter(compiled(GL.VERTEX_SHADER, vs), GL.COMPILE_STATUS));
    sources.forEach(function(c) {
      out.value(c[0], gl.getShaderParameter(compiled(GL.FRAGMENT_SHADER, c[1]), GL.COMPILE_STATUS));
    });
    // The log names the line of the shader's own text, whatever comes before it.
    var bad = compiled(GL.FRAGMENT_SHADER,
      '// first\n#version 100\n\nprecision mediump float;\nvoid main() {\n  gl_FragColor = nothing;\n}');
    var line = /0:(\d+)/.exec(gl.getShaderInfoLog(bad));
    out.value('line of an error after the version', line ? Number(line[1]) : null);
    // Three of them drawn side by side.
    makeTarget(gl);
    var vb = gl.createBuffer();
    gl.bindBuffer(GL.ARRAY_BUFFER, vb);
    gl.bufferData(GL.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), GL.STATIC_DRAW);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(GL.COLOR_BUFFER_BIT);
    [0, 2, 6].forEach(function(k, column) {
      var p = makeProgram(gl, vs, sources[k][1]);
      gl.useProgram(p);
      gl.enableVertexAttribArray(0);
      gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 0, 0);
      gl.viewport(column * 4, 0, 4, 16);
      gl.drawArrays(GL.TRIANGLE_STRIP, 0, 4);
    });
    out.pixel('three shaders drawn', 0, 0, 12, 16);
    out.value('error', gl.getError());
  },

  // Names and shader text as WebGL 1 takes them: only GLSL's ASCII characters (a
  // source anything in its comments), names of at most 256, reserved prefixes.
  names_and_sources: function(gl, out) {
    var VS = 'attribute vec2 a_pos; uniform float u_z;\nvoid main() { gl_Position = vec4(a_pos, u_z, 1.0); }';
    var FS = 'precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }';
    var names = [['plain', 'a_pos'], ['NUL', 'a_pos\0x'], ['e acute', 'a_pos\u00e9'], ['dollar', 'a$'],
                 ['quote', 'a"'], ['backslash', 'a\\'], ['space', 'a b'], ['control', 'a\x01'],
                 ['lone surrogate', 'a\uD800'], ['256 characters', 'x'.repeat(256)],
                 ['257 characters', 'x'.repeat(257)], ['webgl_', 'webgl_a'], ['_webgl_', '_webgl_a'], ['empty', '']];
    function shader(type, source) {
      var s = gl.createShader(type);
      gl.shaderSource(s, source);
      gl.compileShader(s);
      return s;
    }
    var p = gl.createProgram();
    gl.attachShader(p, shader(GL.VERTEX_SHADER, VS));
    gl.attachShader(p, shader(GL.FRAGMENT_SHADER, FS));
    names.forEach(function(n) {
      gl.bindAttribLocation(p, 3, n[1]);
      out.value('bindAttribLocation ' + n[0], gl.getError());
    });
    gl.linkProgram(p);
    out.value('linked', gl.getProgramParameter(p, GL.LINK_STATUS));
    names.forEach(function(n) {
      var location = gl.getAttribLocation(p, n[1]);
      out.value('getAttribLocation ' + n[0], [location, gl.getError()]);
    });
    names.concat([['uniform', 'u_z'], ['uniform NUL', 'u_z\0x']]).forEach(function(n) {
      var location = gl.getUniformLocation(p, n[1]);
      out.value('getUniformLocation ' + n[0], [location === null ? null : 'a location', gl.getError()]);
    });
    [['plain', VS], ['anything in comments', VS + '\n// \u00e9 $ "\n/* \u4e2d @ */'],
     ['line continuation', '#define Z \\\n 0.0\n' + VS.replace('u_z, 1.0', 'Z, 1.0')],
     ['NUL', VS + '\0 garbage'], ['e acute in code', VS + ' \u00e9'], ['dollar in code', VS + ' $']].forEach(function(c) {
      var s = gl.createShader(GL.VERTEX_SHADER);
      gl.shaderSource(s, c[1]);
      out.value('shaderSource ' + c[0], gl.getError());
      gl.compileShader(s);
      out.value('compiled ' + c[0], gl.getShaderParameter(s, GL.COMPILE_STATUS));
    });
    out.value('error', gl.getError());
  },

  // The shorter attribute setters leave WebGL's defaults in the rest, whatever a
  // four-component call set before.
  attribute_defaults: function(gl, out) {
    var setters = [
      ['vertexAttrib1f', function() { gl.vertexAttrib1f(1, 0.25); }],
      ['vertexAttrib2f', function() { gl.vertexAttrib2f(1, 0.5, 0.75); }],
      ['vertexAttrib3f', function() { gl.vertexAttrib3f(1, 0.25, 0.5, 0.75); }],
      ['vertexAttrib1fv', function() { gl.vertexAttrib1fv(1, [0.5]); }],
      ['vertexAttrib2fv', function() { gl.vertexAttrib2fv(1, new Float32Array([0.75, 0.25])); }],
      ['vertexAttrib3fv', function() { gl.vertexAttrib3fv(1, [0.5, 0.25, 0.125]); }],
    ];
    setters.forEach(function(c) {
      gl.vertexAttrib4f(1, 0.9, 0.9, 0.9, 0.9);
      c[1]();
      out.value(c[0], gl.getVertexAttrib(1, GL.CURRENT_VERTEX_ATTRIB));
    });
    // A draw takes the constant colour of a disabled attribute array.
    makeTarget(gl);
    var p = makeProgram(gl, VS_COLOR, FS_COLOR);
    var vb = gl.createBuffer();
    gl.bindBuffer(GL.ARRAY_BUFFER, vb);
    gl.bufferData(GL.ARRAY_BUFFER, colorVertices(quad(0, 0, 16, 16, [0, 0, 0, 0])), GL.STATIC_DRAW);
    var color = useColorProgram(gl, p, vb);
    gl.disableVertexAttribArray(color);
    gl.vertexAttrib4f(color, 1, 1, 1, 1);
    gl.vertexAttrib2f(color, 1, 0.5);
    gl.clearColor(0, 0, 1, 1);
    gl.clear(GL.COLOR_BUFFER_BIT);
    gl.drawArrays(GL.TRIANGLES, 0, 6);
    out.pixel('constant colour from vertexAttrib2f', 6, 6, 2, 2);
    out.value('error', gl.getError());
  },

  // A program without attributes draws with no array buffer bound, and the draw
  // leaves no error behind.
  draw_without_attributes: function(gl, out) {
    makeTarget(gl);
    var p = makeProgram(gl,
      'void main() { gl_Position = vec4(-0.9375, -0.9375, 0.0, 1.0); gl_PointSize = 1.0; }',
      'precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0, 0.5, 0.0, 1.0); }');
    gl.useProgram(p);
    gl.bindBuffer(GL.ARRAY_BUFFER, null);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(GL.COLOR_BUFFER_BIT);
    gl.drawArrays(GL.POINTS, 0, 1);
    out.value('errors after the draw', [gl.getError(), gl.getError()]);
    out.pixel('one point', 0, 0, 2, 2);
    out.value('error', gl.getError());
  },

  // Flip and premultiply on upload: the same array uploaded twice gives the same
  // texture both times, and the array itself is left as it was.
  uploads_with_unpack_options: function(gl, out) {
    makeTarget(gl);
    var p = makeProgram(gl, VS_TEX, FS_TEX);
    gl.useProgram(p);
    var uv = gl.getAttribLocation(p, 'a_uv');
    var vb = gl.createBuffer();
    gl.bindBuffer(GL.ARRAY_BUFFER, vb);
    gl.bufferData(GL.ARRAY_BUFFER, new Float32Array([-1, -1, 0, 0,  1, -1, 1, 0,  -1, 1, 0, 1,  1, 1, 1, 1]),
                  GL.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 16, 0);
    gl.enableVertexAttribArray(uv);
    gl.vertexAttribPointer(uv, 2, GL.FLOAT, false, 16, 8);
    gl.uniform1i(gl.getUniformLocation(p, 'u_tex'), 0);
    gl.uniform4f(gl.getUniformLocation(p, 'u_tint'), 1, 1, 1, 1);
    var tex = gl.createTexture();
    gl.bindTexture(GL.TEXTURE_2D, tex);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, GL.NEAREST);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MAG_FILTER, GL.NEAREST);
    var texels = new Uint8Array([200, 100, 50, 128,  10, 20, 30, 255,
                                 255, 255, 255, 64,  80, 160, 240, 192]);
    var column = new Uint8Array([240, 120, 60, 128,  30, 60, 90, 32]);
    gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 1);
    gl.pixelStorei(GL.UNPACK_PREMULTIPLY_ALPHA_WEBGL, 1);
    for (var i = 1; i <= 2; ++i) {
      gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 2, 2, 0, GL.RGBA, GL.UNSIGNED_BYTE, texels, 0);
      gl.drawArrays(GL.TRIANGLE_STRIP, 0, 4);
      out.pixel('texImage2D, upload ' + i, 0, 0, 16, 16);
    }
    out.value('array after texImage2D', Array.prototype.slice.call(texels));
    for (i = 1; i <= 2; ++i) {
      gl.texSubImage2D(GL.TEXTURE_2D, 0, 1, 0, 1, 2, GL.RGBA, GL.UNSIGNED_BYTE, column, 0);
      gl.drawArrays(GL.TRIANGLE_STRIP, 0, 4);
      out.pixel('texSubImage2D, upload ' + i, 0, 0, 16, 16);
    }
    out.value('array after texSubImage2D', Array.prototype.slice.call(column));
    gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 0);
    gl.pixelStorei(GL.UNPACK_PREMULTIPLY_ALPHA_WEBGL, 0);
    out.value('error', gl.getError());
  },
};

// Runs one scenario; the record holds plain JSON values.
function runScenario(gl, name) {
  var record = {pixels: {}, values: {}};
  function plain(v) {
    if (v === undefined) return {undefined: true};
    if (v === null || typeof v !== 'object') return v;
    if (ArrayBuffer.isView(v)) return {typed: v.constructor.name, values: Array.prototype.slice.call(v)};
    if (Array.isArray(v)) return v.map(plain);
    return {object: Object.prototype.toString.call(v)};
  }
  var out = {
    pixel: function(label, x, y, w, h) {
      var px = new Uint8Array(w * h * 4);
      gl.readPixels(x, y, w, h, GL.RGBA, GL.UNSIGNED_BYTE, px);
      record.pixels[label] = Array.prototype.slice.call(px);
    },
    value: function(label, v) { record.values[label] = plain(v); },
  };
  SCENARIOS[name](gl, out);
  return record;
}

// Textured, tinted and rotated quads in window pixels (origin top left), gathered into
// one vertex buffer and drawn with one drawArrays per texture or blend change.
// Main thread only.

var FLOATS_PER_VERTEX = 5;  // x, y, u, v, colour (four bytes in one float's place)
var VERTICES_PER_SPRITE = 6;
var FLOATS_PER_SPRITE = FLOATS_PER_VERTEX * VERTICES_PER_SPRITE;

var VERTEX_SHADER = [
  'attribute vec2 a_position;',
  'attribute vec2 a_texcoord;',
  'attribute vec4 a_color;',
  'uniform vec2 u_scale;',
  'varying vec2 v_texcoord;',
  'varying vec4 v_color;',
  'void main() {',
  '  gl_Position = vec4(a_position * u_scale + vec2(-1.0, 1.0), 0.0, 1.0);',
  '  v_texcoord = a_texcoord;',
  '  v_color = a_color;',
  '}'
].join('\n');

var FRAGMENT_SHADER = [
  'precision mediump float;',
  'uniform sampler2D u_texture;',
  'varying vec2 v_texcoord;',
  'varying vec4 v_color;',
  'void main() {',
  '  gl_FragColor = texture2D(u_texture, v_texcoord) * v_color;',
  '}'
].join('\n');

var BLEND_ALPHA = 0;
var BLEND_ADD = 1;

function compile(gl, type, source) {
  var shader = gl.createShader(type);
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    throw new Error('shader does not compile: ' + gl.getShaderInfoLog(shader));
  }
  return shader;
}

function SpriteBatch(gl, capacity) {
  this.gl = gl;
  var program = gl.createProgram();
  gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, VERTEX_SHADER));
  gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, FRAGMENT_SHADER));
  gl.bindAttribLocation(program, 0, 'a_position');
  gl.bindAttribLocation(program, 1, 'a_texcoord');
  gl.bindAttribLocation(program, 2, 'a_color');
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    throw new Error('program does not link: ' + gl.getProgramInfoLog(program));
  }
  this.program = program;
  this.scaleLocation = gl.getUniformLocation(program, 'u_scale');
  this.textureLocation = gl.getUniformLocation(program, 'u_texture');
  this.buffer = gl.createBuffer();
  this._allocate(capacity || 1024);
  this.count = 0;
  this.texture = null;
  this.blend = BLEND_ALPHA;
  this.drawCalls = 0;
}

SpriteBatch.BLEND_ALPHA = BLEND_ALPHA;
SpriteBatch.BLEND_ADD = BLEND_ADD;

SpriteBatch.prototype._allocate = function(capacity) {
  var old = this.floats;
  this.capacity = capacity;
  var bytes = new ArrayBuffer(capacity * FLOATS_PER_SPRITE * 4);
  this.floats = new Float32Array(bytes);
  this.colours = new Uint32Array(bytes);
  if (old) this.floats.set(old);
};

// Starts a frame drawn into a viewport of width x height pixels.
SpriteBatch.prototype.begin = function(width, height) {
  var gl = this.gl;
  this.width = width;
  this.height = height;
  this.drawCalls = 0;
  gl.viewport(0, 0, width, height);
  gl.useProgram(this.program);
  gl.uniform2f(this.scaleLocation, 2 / width, -2 / height);
  gl.uniform1i(this.textureLocation, 0);
  gl.activeTexture(gl.TEXTURE0);
  gl.enable(gl.BLEND);
  gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer);
  gl.enableVertexAttribArray(0);
  gl.enableVertexAttribArray(1);
  gl.enableVertexAttribArray(2);
  this._applyBlend();
};

SpriteBatch.prototype._applyBlend = function() {
  var gl = this.gl;
  if (this.blend === BLEND_ADD) gl.blendFunc(gl.SRC_ALPHA, gl.ONE);
  else gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
};

SpriteBatch.prototype.setBlend = function(mode) {
  if (mode === this.blend) return;
  this.flush();
  this.blend = mode;
  this._applyBlend();
};

// One quad: texture region (u0, v0)-(u1, v1) drawn at x, y (top left) in w x h pixels,
// turned by angle (radians) about its centre, tinted by colour (from rgba()).
SpriteBatch.prototype.draw = function(texture, x, y, w, h, u0, v0, u1, v1, colour, angle) {
  if (texture !== this.texture) {
    this.flush();
    this.texture = texture;
  }
  if (this.count === this.capacity) {
    if (this.capacity >= 65536) this.flush();
    else this._allocate(this.capacity * 2);
  }
  var f = this.floats, c = this.colours, i = this.count * FLOATS_PER_SPRITE;
  var x0, y0, x1, y1, x2, y2, x3, y3;
  if (angle) {
    var cx = x + w / 2, cy = y + h / 2, cos = Math.cos(angle), sin = Math.sin(angle);
    var hw = w / 2, hh = h / 2;
    x0 = cx - hw * cos + hh * sin; y0 = cy - hw * sin - hh * cos;
    x1 = cx + hw * cos + hh * sin; y1 = cy + hw * sin - hh * cos;
    x2 = cx + hw * cos - hh * sin; y2 = cy + hw * sin + hh * cos;
    x3 = cx - hw * cos - hh * sin; y3 = cy - hw * sin + hh * cos;
  } else {
    x0 = x; y0 = y; x1 = x + w; y1 = y; x2 = x + w; y2 = y + h; x3 = x; y3 = y + h;
  }
  // Two triangles: 0 1 2 and 0 2 3.
  f[i] = x0; f[i + 1] = y0; f[i + 2] = u0; f[i + 3] = v0; c[i + 4] = colour;
  f[i + 5] = x1; f[i + 6] = y1; f[i + 7] = u1; f[i + 8] = v0; c[i + 9] = colour;
  f[i + 10] = x2; f[i + 11] = y2; f[i + 12] = u1; f[i + 13] = v1; c[i + 14] = colour;
  f[i + 15] = x0; f[i + 16] = y0; f[i + 17] = u0; f[i + 18] = v0; c[i + 19] = colour;
  f[i + 20] = x2; f[i + 21] = y2; f[i + 22] = u1; f[i + 23] = v1; c[i + 24] = colour;
  f[i + 25] = x3; f[i + 26] = y3; f[i + 27] = u0; f[i + 28] = v1; c[i + 29] = colour;
  this.count++;
};

// Draws what is gathered: one upload, one draw call.
SpriteBatch.prototype.flush = function() {
  if (this.count === 0 || !this.texture) {
    this.count = 0;
    return;
  }
  var gl = this.gl;
  gl.bindTexture(gl.TEXTURE_2D, this.texture);
  gl.bufferData(gl.ARRAY_BUFFER, this.floats.subarray(0, this.count * FLOATS_PER_SPRITE), gl.STREAM_DRAW);
  var stride = FLOATS_PER_VERTEX * 4;
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, stride, 0);
  gl.vertexAttribPointer(1, 2, gl.FLOAT, false, stride, 8);
  gl.vertexAttribPointer(2, 4, gl.UNSIGNED_BYTE, true, stride, 16);
  gl.drawArrays(gl.TRIANGLES, 0, this.count * VERTICES_PER_SPRITE);
  this.drawCalls++;
  this.count = 0;
};

SpriteBatch.prototype.end = function() {
  this.flush();
  this.texture = null;
};

// Colour of a vertex from bytes: the four bytes as they lie in memory on this
// little-endian machine (jsb.__isLittleEndian__).
SpriteBatch.rgba = function(r, g, b, a) {
  return ((a & 255) << 24 | (b & 255) << 16 | (g & 255) << 8 | (r & 255)) >>> 0;
};

module.exports = SpriteBatch;

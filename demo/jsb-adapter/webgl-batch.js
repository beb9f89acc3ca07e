// The game's WebGL context over the runtime's __gl. Calls that the command stream
// carries (state, uniforms, draws) are written as numbers into one Float32Array and
// replayed by a single __gl._flushCommands; any other call (uploads, creation,
// queries) first replays what is pending, so GL sees every call in the game's order.
// The adapter replays the rest once per frame. Main thread only, like all script.

var CAPACITY = 16384;        // floats; a full buffer is replayed and reused
var EXACT_INTEGER = 16777216; // 2^24: larger integers do not survive a float

// Opcodes of the command stream and the kinds of their arguments:
// n number, b boolean, o WebGL object (its _id), l uniform location (-1 for none).
var COMMANDS = {
  activeTexture: [0, 'n'], attachShader: [1, 'oo'], bindBuffer: [3, 'no'], bindFramebuffer: [4, 'no'],
  bindRenderbuffer: [5, 'no'], bindTexture: [6, 'no'], blendColor: [7, 'nnnn'], blendEquation: [8, 'n'],
  blendEquationSeparate: [9, 'nn'], blendFunc: [10, 'nn'], blendFuncSeparate: [11, 'nnnn'], clear: [14, 'n'],
  clearColor: [15, 'nnnn'], clearDepth: [16, 'n'], clearStencil: [17, 'n'], colorMask: [18, 'bbbb'],
  compileShader: [20, 'o'], copyTexImage2D: [23, 'nnnnnnnn'], copyTexSubImage2D: [24, 'nnnnnnnn'],
  cullFace: [25, 'n'], depthFunc: [32, 'n'], depthMask: [33, 'b'], depthRange: [34, 'nn'],
  detachShader: [35, 'oo'], disable: [36, 'n'], disableVertexAttribArray: [37, 'n'], drawArrays: [38, 'nnn'],
  drawElements: [39, 'nnnn'], enable: [40, 'n'], enableVertexAttribArray: [41, 'n'], finish: [42, ''],
  flush: [43, ''], framebufferRenderbuffer: [44, 'nnno'], framebufferTexture2D: [45, 'nnnon'],
  frontFace: [46, 'n'], generateMipmap: [47, 'n'], hint: [48, 'nn'], lineWidth: [49, 'n'], linkProgram: [50, 'o'],
  pixelStorei: [51, 'nn'], polygonOffset: [52, 'nn'], renderbufferStorage: [53, 'nnnn'],
  sampleCoverage: [54, 'nb'], scissor: [55, 'nnnn'], stencilFunc: [57, 'nnn'], stencilFuncSeparate: [58, 'nnnn'],
  stencilMask: [59, 'n'], stencilMaskSeparate: [60, 'nn'], stencilOp: [61, 'nnn'], stencilOpSeparate: [62, 'nnnn'],
  texParameterf: [64, 'nnn'], texParameteri: [65, 'nnn'], uniform1f: [67, 'ln'], uniform1i: [69, 'ln'],
  uniform2f: [71, 'lnn'], uniform2i: [73, 'lnn'], uniform3f: [75, 'lnnn'], uniform3i: [77, 'lnnn'],
  uniform4f: [79, 'lnnnn'], uniform4i: [81, 'lnnnn'], useProgram: [86, 'o'], validateProgram: [87, 'o'],
  vertexAttrib1f: [88, 'nn'], vertexAttrib2f: [89, 'nnn'], vertexAttrib3f: [90, 'nnnn'],
  vertexAttrib4f: [91, 'nnnnn'], vertexAttribPointer: [96, 'nnnbnn'], viewport: [97, 'nnnn']
};
// Vector forms: opcode, and whether a transpose flag comes before the values.
var VECTORS = {
  uniform1fv: [68, false], uniform1iv: [70, false], uniform2fv: [72, false], uniform2iv: [74, false],
  uniform3fv: [76, false], uniform3iv: [78, false], uniform4fv: [80, false], uniform4iv: [82, false],
  uniformMatrix2fv: [83, true], uniformMatrix3fv: [84, true], uniformMatrix4fv: [85, true],
  vertexAttrib1fv: [92, false], vertexAttrib2fv: [93, false], vertexAttrib3fv: [94, false],
  vertexAttrib4fv: [95, false]
};

function WebGLBatch(native, constants, canvas) {
  this._native = native;
  this._stream = new Float32Array(CAPACITY);
  this._length = 0;
  this.canvas = canvas;
  for (var name in constants) this[name] = constants[name];
  // Whatever the stream does not carry goes straight to __gl, after the pending calls.
  var self = this;
  Object.getOwnPropertyNames(native).forEach(function(fn) {
    if (typeof native[fn] !== 'function' || fn in COMMANDS || fn in VECTORS || fn.charAt(0) === '_') return;
    if (WebGLBatch.prototype.hasOwnProperty(fn)) return;
    self[fn] = function() {
      self.flushCommands();
      return native[fn].apply(native, arguments);
    };
  });
}

// Replays the pending calls in one __gl._flushCommands.
WebGLBatch.prototype.flushCommands = function() {
  if (this._length === 0) return;
  var n = this._length;
  this._length = 0;
  this._native._flushCommands(n, this._stream, 0);
};

Object.defineProperty(WebGLBatch.prototype, 'drawingBufferWidth', {
  get: function() { return this.canvas ? this.canvas.width : 0; }
});
Object.defineProperty(WebGLBatch.prototype, 'drawingBufferHeight', {
  get: function() { return this.canvas ? this.canvas.height : 0; }
});

// Room for count floats; returns where they start.
WebGLBatch.prototype._reserve = function(count) {
  if (this._length + count > CAPACITY) this.flushCommands();
  var at = this._length;
  this._length += count;
  return at;
};

function argumentValue(kind, v) {
  if (kind === 'o') return v ? v._id : 0;
  if (kind === 'l') return v === null || v === undefined ? -1 : v;
  return +v;
}

function fitsStream(kinds, args) {
  for (var i = 0; i < kinds.length; ++i) {
    if (kinds.charAt(i) === 'n' && Math.abs(args[i]) >= EXACT_INTEGER && args[i] === Math.floor(args[i])) return false;
  }
  return true;
}

Object.keys(COMMANDS).forEach(function(fn) {
  var op = COMMANDS[fn][0], kinds = COMMANDS[fn][1], count = kinds.length + 1;
  WebGLBatch.prototype[fn] = function() {
    // Masks such as 0xFFFFFFFF would lose bits as floats: those calls go straight to GL.
    if (!fitsStream(kinds, arguments)) {
      this.flushCommands();
      return this._native[fn].apply(this._native, arguments);
    }
    var at = this._reserve(count), s = this._stream;
    s[at] = op;
    for (var i = 0; i < kinds.length; ++i) s[at + 1 + i] = argumentValue(kinds.charAt(i), arguments[i]);
  };
});

Object.keys(VECTORS).forEach(function(fn) {
  var op = VECTORS[fn][0], transposed = VECTORS[fn][1];
  WebGLBatch.prototype[fn] = function(where, a, b) {
    var values = transposed ? b : a;
    var n = values ? values.length : 0;
    var head = transposed ? 4 : 3;
    if (head + n > CAPACITY || !values) {
      this.flushCommands();
      return this._native[fn].apply(this._native, arguments);
    }
    var at = this._reserve(head + n), s = this._stream;
    s[at] = op;
    s[at + 1] = fn.charAt(0) === 'v' ? +where : argumentValue('l', where);
    if (transposed) s[at + 2] = +a;
    s[at + head - 1] = n;
    for (var i = 0; i < n; ++i) s[at + head + i] = values[i];
  };
});

// Uploads also take the browser's forms: an image from loadImage in place of the size
// and pixels, and no trailing alignment (0 lets the runtime choose one).
WebGLBatch.prototype.texImage2D = function(target, level, internalFormat, a, b, c, d, e, f, g) {
  this.flushCommands();
  if (arguments.length === 6) {
    var image = c;
    return this._native.texImage2D(target, level, internalFormat, image.width, image.height, 0, a, b,
                                   image.data, 0);
  }
  return this._native.texImage2D(target, level, internalFormat, a, b, c, d, e, f === undefined ? null : f,
                                 g === undefined ? 0 : g);
};

WebGLBatch.prototype.texSubImage2D = function(target, level, x, y, a, b, c, d, e, f) {
  this.flushCommands();
  if (arguments.length === 7) {
    var image = c;
    return this._native.texSubImage2D(target, level, x, y, image.width, image.height, a, b, image.data, 0);
  }
  return this._native.texSubImage2D(target, level, x, y, a, b, c, d, e, f === undefined ? 0 : f);
};

module.exports = WebGLBatch;

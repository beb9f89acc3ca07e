// The bunnymark scene, run unchanged by the runtime (host in orvel/) and the browser (host
// in chromium/): N textured sprites bouncing under gravity, one drawArrays per frame,
// deterministic for a seed. Main thread only.
(function(root) {
  'use strict';

  // WebGL 1 enums used here: the runtime's context carries no constants.
  var GL = {
    ARRAY_BUFFER: 0x8892, STATIC_DRAW: 0x88E4, DYNAMIC_DRAW: 0x88E8, FLOAT: 0x1406, TRIANGLES: 0x0004,
    COLOR_BUFFER_BIT: 0x4000, BLEND: 0x0BE2, DEPTH_TEST: 0x0B71, SRC_ALPHA: 0x0302, ONE_MINUS_SRC_ALPHA: 0x0303,
    TEXTURE_2D: 0x0DE1, TEXTURE0: 0x84C0, TEXTURE_MIN_FILTER: 0x2801, TEXTURE_MAG_FILTER: 0x2800,
    TEXTURE_WRAP_S: 0x2802, TEXTURE_WRAP_T: 0x2803, NEAREST: 0x2600, CLAMP_TO_EDGE: 0x812F,
    RGBA: 0x1908, UNSIGNED_BYTE: 0x1401, VERTEX_SHADER: 0x8B31, FRAGMENT_SHADER: 0x8B30,
    COMPILE_STATUS: 0x8B81, LINK_STATUS: 0x8B82, UNPACK_ALIGNMENT: 0x0CF5, PACK_ALIGNMENT: 0x0D05
  };

  var VERTEX_SHADER =
    'attribute vec2 a_position;\n' +
    'attribute vec2 a_uv;\n' +
    'uniform vec2 u_scale;\n' +
    'varying vec2 v_uv;\n' +
    'void main() {\n' +
    '  v_uv = a_uv;\n' +
    '  gl_Position = vec4(a_position.x * u_scale.x - 1.0, 1.0 - a_position.y * u_scale.y, 0.0, 1.0);\n' +
    '}\n';
  var FRAGMENT_SHADER =
    'precision mediump float;\n' +
    'uniform sampler2D u_texture;\n' +
    'varying vec2 v_uv;\n' +
    'void main() { gl_FragColor = texture2D(u_texture, v_uv); }\n';

  var GRAVITY = 0.75;
  var VERTICES_PER_SPRITE = 6;  // two triangles: no index buffer, so no 16-bit index limit
  var CORNER_UV = [0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1];
  // Colour channels as whole bytes, so every rasteriser clears to the same pixels.
  var CLEAR = [40 / 255, 52 / 255, 68 / 255, 1];

  // mulberry32: small, fast, and the same sequence in every JavaScript engine.
  function Random(seed) {
    this.state = seed >>> 0;
  }
  Random.prototype.next = function() {
    var t = (this.state = (this.state + 0x6D2B79F5) >>> 0);
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };

  // options: mode ('run' | 'pixels' | 'search'), count, seed, and per mode:
  //   run:    warmupFrames, frames (measured between two 'mark' reports)
  //   pixels: steps (simulation steps before the one frame that is read back)
  //   search: threshold (frames per second), probeMs, warmupMs, precision, maxProbes
  function Bunnymark(host, options) {
    this.host = host;
    this.gl = host.gl;
    this.options = options;
    this.width = host.width;
    this.height = host.height;
    this.random = new Random(options.seed);
    this.count = 0;
    this.x = new Float64Array(0);
    this.y = new Float64Array(0);
    this.vx = new Float64Array(0);
    this.vy = new Float64Array(0);
    this.capacity = 0;
    this.positions = null;
    this.frame = 0;
    this.firstFrameReported = false;
  }

  // The shaders compile while the image loads.
  Bunnymark.prototype.start = function() {
    var self = this;
    this.host.loadImage('bunny.png', function(image) {
      self.setUpTexture(image);
      self.setCount(self.options.count);
      self.host.requestFrame(function(now) { self.tick(now); });
    });
    this.setUpProgram();
  };

  Bunnymark.prototype.compile = function(type, source) {
    var gl = this.gl;
    var shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, GL.COMPILE_STATUS)) throw new Error('shader: ' + gl.getShaderInfoLog(shader));
    return shader;
  };

  Bunnymark.prototype.setUpProgram = function() {
    var gl = this.gl;
    var program = gl.createProgram();
    gl.attachShader(program, this.compile(GL.VERTEX_SHADER, VERTEX_SHADER));
    gl.attachShader(program, this.compile(GL.FRAGMENT_SHADER, FRAGMENT_SHADER));
    gl.bindAttribLocation(program, 0, 'a_position');
    gl.bindAttribLocation(program, 1, 'a_uv');
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, GL.LINK_STATUS)) throw new Error('link: ' + gl.getProgramInfoLog(program));
    this.program = program;
    gl.useProgram(program);
    gl.uniform2f(gl.getUniformLocation(program, 'u_scale'), 2 / this.width, 2 / this.height);
    gl.uniform1i(gl.getUniformLocation(program, 'u_texture'), 0);

    this.uvBuffer = gl.createBuffer();
    this.positionBuffer = gl.createBuffer();
    gl.enableVertexAttribArray(0);
    gl.enableVertexAttribArray(1);
    gl.enable(GL.BLEND);
    gl.blendFunc(GL.SRC_ALPHA, GL.ONE_MINUS_SRC_ALPHA);
    gl.disable(GL.DEPTH_TEST);
    gl.viewport(0, 0, this.width, this.height);
    gl.clearColor(CLEAR[0], CLEAR[1], CLEAR[2], CLEAR[3]);
  };

  Bunnymark.prototype.setUpTexture = function(image) {
    var gl = this.gl;
    this.spriteWidth = image.width;
    this.spriteHeight = image.height;
    this.maxX = this.width - image.width;
    this.maxY = this.height - image.height;

    // Nearest texels on whole-pixel positions: both sides must rasterise alike.
    this.texture = gl.createTexture();
    gl.activeTexture(GL.TEXTURE0);
    gl.bindTexture(GL.TEXTURE_2D, this.texture);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, GL.NEAREST);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MAG_FILTER, GL.NEAREST);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_S, GL.CLAMP_TO_EDGE);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_T, GL.CLAMP_TO_EDGE);
    this.host.uploadImage(gl, GL.TEXTURE_2D, image);
  };

  // Room for at least count sprites in the vertex buffers; the position buffer stays
  // bound to ARRAY_BUFFER, so each frame needs only its upload and the draw.
  Bunnymark.prototype.reserve = function(count) {
    if (count <= this.capacity) return;
    var gl = this.gl;
    var capacity = Math.max(1024, this.capacity);
    while (capacity < count) capacity *= 2;
    var uv = new Float32Array(capacity * VERTICES_PER_SPRITE * 2);
    for (var i = 0; i < uv.length; ++i) uv[i] = CORNER_UV[i % CORNER_UV.length];
    gl.bindBuffer(GL.ARRAY_BUFFER, this.uvBuffer);
    gl.bufferData(GL.ARRAY_BUFFER, uv, GL.STATIC_DRAW);
    gl.vertexAttribPointer(1, 2, GL.FLOAT, false, 0, 0);
    this.positions = new Float32Array(capacity * VERTICES_PER_SPRITE * 2);
    gl.bindBuffer(GL.ARRAY_BUFFER, this.positionBuffer);
    gl.bufferData(GL.ARRAY_BUFFER, this.positions.byteLength, GL.DYNAMIC_DRAW);
    gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 0, 0);

    function grow(old) {
      var next = new Float64Array(capacity);
      next.set(old);
      return next;
    }
    this.x = grow(this.x);
    this.y = grow(this.y);
    this.vx = grow(this.vx);
    this.vy = grow(this.vy);
    this.capacity = capacity;
  };

  // New sprites take the next numbers of the seeded sequence; fewer sprites drop the last.
  Bunnymark.prototype.setCount = function(count) {
    this.reserve(count);
    var r = this.random;
    for (var i = this.count; i < count; ++i) {
      this.x[i] = r.next() * this.maxX;
      this.y[i] = r.next() * this.maxY * 0.5;
      this.vx[i] = r.next() * 10;
      this.vy[i] = r.next() * 10 - 5;
    }
    this.count = count;
  };

  // One fixed simulation step: no frame time in it, so the same steps give the same frame.
  Bunnymark.prototype.step = function() {
    var x = this.x, y = this.y, vx = this.vx, vy = this.vy, r = this.random;
    var maxX = this.maxX, maxY = this.maxY;
    for (var i = 0, n = this.count; i < n; ++i) {
      x[i] += vx[i];
      y[i] += vy[i];
      vy[i] += GRAVITY;
      if (x[i] > maxX) {
        vx[i] = -vx[i];
        x[i] = maxX;
      } else if (x[i] < 0) {
        vx[i] = -vx[i];
        x[i] = 0;
      }
      if (y[i] > maxY) {
        vy[i] *= -0.85;
        y[i] = maxY;
        if (r.next() > 0.5) vy[i] -= r.next() * 6;
      } else if (y[i] < 0) {
        vy[i] = 0;
        y[i] = 0;
      }
    }
  };

  // The whole frame: one upload of the sprite corners, a clear and one draw call.
  Bunnymark.prototype.draw = function() {
    var gl = this.gl, p = this.positions, x = this.x, y = this.y;
    var w = this.spriteWidth, h = this.spriteHeight;
    for (var i = 0, k = 0, n = this.count; i < n; ++i, k += 12) {
      var x0 = Math.floor(x[i]), y0 = Math.floor(y[i]), x1 = x0 + w, y1 = y0 + h;
      p[k] = x0; p[k + 1] = y0;
      p[k + 2] = x1; p[k + 3] = y0;
      p[k + 4] = x0; p[k + 5] = y1;
      p[k + 6] = x0; p[k + 7] = y1;
      p[k + 8] = x1; p[k + 9] = y0;
      p[k + 10] = x1; p[k + 11] = y1;
    }
    gl.bufferSubData(GL.ARRAY_BUFFER, 0, p.subarray(0, this.count * 12));
    gl.clear(GL.COLOR_BUFFER_BIT);
    gl.drawArrays(GL.TRIANGLES, 0, this.count * VERTICES_PER_SPRITE);
  };

  Bunnymark.prototype.tick = function(now) {
    var self = this;
    var host = this.host;
    this.frame++;
    // The frame before this one was the first drawn, and it has been presented.
    if (this.frame === 2 && !this.firstFrameReported) {
      this.firstFrameReported = true;
      host.report('first-frame', {epochMs: Date.now(), renderer: host.renderer(this.gl)});
    }
    var more = true;
    switch (this.options.mode) {
      case 'pixels': more = this.tickPixels(); break;
      case 'search': more = this.tickSearch(now); break;
      default: more = this.tickRun(now); break;
    }
    if (more) {
      host.requestFrame(function(t) { self.tick(t); });
    } else {
      host.report('done', {frames: this.frame});
      host.quit();
    }
  };

  Bunnymark.prototype.tickRun = function(now) {
    var o = this.options;
    this.step();
    this.draw();
    if (this.frame === 1 + o.warmupFrames || this.frame === 1 + o.warmupFrames + o.frames) {
      this.host.report('mark', {frame: this.frame, now: now});
    }
    return this.frame < 2 + o.warmupFrames + o.frames;
  };

  // Frame 1 draws the scene after `steps` steps; frame 2 (after its first-frame report) reads it back.
  Bunnymark.prototype.tickPixels = function() {
    if (this.frame === 1) {
      for (var s = 0; s < this.options.steps; ++s) this.step();
      this.draw();
      return true;
    }
    this.draw();
    var gl = this.gl, w = this.width, h = this.height;
    var pixels = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, GL.RGBA, GL.UNSIGNED_BYTE, pixels);
    // GL rows run bottom-up: hand over the top row first, alpha made opaque.
    var rows = new Uint8Array(w * h * 4), stride = w * 4;
    for (var row = 0; row < h; ++row) {
      rows.set(pixels.subarray((h - 1 - row) * stride, (h - row) * stride), row * stride);
    }
    for (var i = 3; i < rows.length; i += 4) rows[i] = 255;
    this.host.savePixels(rows, w, h);
    return false;
  };

  // The search mode (search.js, loaded first by every host).
  Bunnymark.prototype.tickSearch = root.bunnymarkTickSearch;

  root.Bunnymark = Bunnymark;
  if (typeof module !== 'undefined' && module.exports) module.exports = Bunnymark;
})(typeof window !== 'undefined' ? window : this);

// The renderer bunnymark's scene, run unchanged by the runtime (host in renderer/, the
// engine's node memory and render flow) and by the browser (host in chromium/pixi.html,
// pixi.js): N sprites of bunny.png bouncing under gravity, one node or display object
// each, deterministic for a seed. The host owns the drawing: `view.setUp(image)`,
// `view.setCount(n)`, `view.place(i, x, y)` (top-left corner in window pixels, whole
// numbers), `view.render()`, `view.stats()` ({drawCalls, uploadBytes} of the last frame,
// where the host can count them). Main thread only.
(function(root) {
  'use strict';

  var GRAVITY = 0.75;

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

  // options: mode ('run' | 'pixels' | 'search' | 'stats'), count, seed, and per mode:
  //   run:    warmupFrames, frames (measured between two 'mark' reports)
  //   pixels: steps (simulation steps before the one frame that is read back)
  //   search: threshold (frames per second), probeMs, warmupMs, precision, maxProbes
  //   stats:  frames (the last one's draw calls and uploaded bytes are reported)
  function SpriteMark(host, options) {
    this.host = host;
    this.view = host.view;
    this.options = options;
    this.width = host.width;
    this.height = host.height;
    this.random = new Random(options.seed);
    this.count = 0;
    this.capacity = 0;
    this.x = new Float64Array(0);
    this.y = new Float64Array(0);
    this.vx = new Float64Array(0);
    this.vy = new Float64Array(0);
    this.frame = 0;
    this.firstFrameReported = false;
  }

  SpriteMark.prototype.start = function() {
    var self = this;
    this.host.loadImage('bunny.png', function(image) {
      self.maxX = self.width - image.width;
      self.maxY = self.height - image.height;
      self.view.setUp(image);
      self.setCount(self.options.count);
      self.host.requestFrame(function(now) { self.tick(now); });
    });
  };

  SpriteMark.prototype.reserve = function(count) {
    if (count <= this.capacity) return;
    var capacity = Math.max(1024, this.capacity);
    while (capacity < count) capacity *= 2;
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
  SpriteMark.prototype.setCount = function(count) {
    this.reserve(count);
    var r = this.random;
    for (var i = this.count; i < count; ++i) {
      this.x[i] = r.next() * this.maxX;
      this.y[i] = r.next() * this.maxY * 0.5;
      this.vx[i] = r.next() * 10;
      this.vy[i] = r.next() * 10 - 5;
    }
    this.count = count;
    this.view.setCount(count);
  };

  // One fixed simulation step: no frame time in it, so the same steps give the same frame.
  SpriteMark.prototype.step = function() {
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

  // Every sprite on its whole pixel, then the host's frame.
  SpriteMark.prototype.draw = function() {
    var view = this.view, x = this.x, y = this.y;
    for (var i = 0, n = this.count; i < n; ++i) view.place(i, Math.floor(x[i]), Math.floor(y[i]));
    view.render();
  };

  SpriteMark.prototype.tick = function(now) {
    var self = this;
    var host = this.host;
    this.frame++;
    // The frame before this one was the first drawn, and it has been presented.
    if (this.frame === 2 && !this.firstFrameReported) {
      this.firstFrameReported = true;
      host.report('first-frame', {epochMs: Date.now(), renderer: host.renderer()});
    }
    var more = true;
    switch (this.options.mode) {
      case 'pixels': more = this.tickPixels(); break;
      case 'search': more = this.tickSearch(now); break;
      case 'stats': more = this.tickStats(); break;
      default: more = this.tickRun(now); break;
    }
    if (more) {
      host.requestFrame(function(t) { self.tick(t); });
    } else {
      host.report('done', {frames: this.frame});
      host.quit();
    }
  };

  SpriteMark.prototype.tickRun = function(now) {
    var o = this.options;
    this.step();
    this.draw();
    if (this.frame === 1 + o.warmupFrames || this.frame === 1 + o.warmupFrames + o.frames) {
      this.host.report('mark', {frame: this.frame, now: now});
    }
    return this.frame < 2 + o.warmupFrames + o.frames;
  };

  SpriteMark.prototype.tickStats = function() {
    this.step();
    this.draw();
    if (this.frame < this.options.frames) return true;
    var stats = this.view.stats();
    this.host.report('stats', {count: this.count, drawCalls: stats.drawCalls, uploadBytes: stats.uploadBytes});
    return false;
  };

  // Frame 1 draws the scene after `steps` steps; frame 2 (after its first-frame report)
  // draws it again and reads it back.
  SpriteMark.prototype.tickPixels = function() {
    if (this.frame === 1) {
      for (var s = 0; s < this.options.steps; ++s) this.step();
      this.draw();
      return true;
    }
    this.draw();
    this.host.readBack();
    return false;
  };

  // The search mode (search.js, loaded first by every host).
  SpriteMark.prototype.tickSearch = root.bunnymarkTickSearch;

  root.SpriteMark = SpriteMark;
  if (typeof module !== 'undefined' && module.exports) module.exports = SpriteMark;
})(typeof window !== 'undefined' ? window : this);

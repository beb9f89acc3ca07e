// The bouncing critters: positions, velocities and spin in plain arrays, moved by
// elapsed time and kept inside the play area. Main thread only.
var SpriteBatch = requireModule('src/sprite-batch');

var SIZE = 32;                // pixels of one critter frame in the atlas
var KINDS = 4;                // frames in the atlas, side by side
var GRAVITY = 700;            // pixels per second squared
var BOUNCE = 0.85;
var MAX_CRITTERS = 20000;

function Crowd(random) {
  this.random = random;
  this.items = [];
  this.gravity = true;
  this.colourMode = 0;
  this.time = 0;
}

Crowd.MAX = MAX_CRITTERS;
Crowd.COLOUR_MODES = ['natural', 'rainbow', 'gold'];

// Adds up to count critters around (x, y); returns how many were added.
Crowd.prototype.spawn = function(count, x, y) {
  var r = this.random;
  var added = Math.min(count, MAX_CRITTERS - this.items.length);
  for (var i = 0; i < added; ++i) {
    var scale = r.range(0.8, 1.4);
    this.items.push({
      x: x - SIZE * scale / 2 + r.range(-6, 6),
      y: y - SIZE * scale / 2 + r.range(-6, 6),
      vx: r.range(-260, 260),
      vy: r.range(-520, -80),
      angle: r.range(-0.3, 0.3),
      spin: r.range(-3, 3),
      scale: scale,
      kind: r.integer(KINDS),
      hue: r.next()
    });
  }
  return added;
};

Crowd.prototype.clear = function() {
  this.items.length = 0;
};

// Pushes every critter by (dx, dy) pixels per second.
Crowd.prototype.push = function(dx, dy) {
  this.items.forEach(function(c) {
    c.vx += dx;
    c.vy += dy;
    c.spin += (dx - dy) * 0.004;
  });
};

// Moves everything by dt seconds inside left, top, right, bottom.
Crowd.prototype.update = function(dt, left, top, right, bottom) {
  var r = this.random, g = this.gravity ? GRAVITY : 0;
  this.time += dt;
  for (var i = 0; i < this.items.length; ++i) {
    var c = this.items[i], size = SIZE * c.scale;
    c.vy += g * dt;
    c.x += c.vx * dt;
    c.y += c.vy * dt;
    c.angle += c.spin * dt;
    if (c.x < left) { c.x = left; c.vx = -c.vx; }
    else if (c.x + size > right) { c.x = right - size; c.vx = -c.vx; }
    if (c.y < top) { c.y = top; c.vy = Math.abs(c.vy); }
    else if (c.y + size > bottom) {
      c.y = bottom - size;
      c.vy = -Math.abs(c.vy) * BOUNCE;
      // A kick now and then keeps the floor lively.
      if (this.gravity && r.next() > 0.5) c.vy -= r.range(100, 400);
      c.spin = r.range(-3, 3);
    }
  }
};

function hueColour(h, alpha) {
  var k = function(n) { return Math.round(255 * Math.max(0, Math.min(1, Math.abs(((h * 6 + n) % 6) - 3) - 1))); };
  return SpriteBatch.rgba(k(0), k(4), k(2), alpha);
}

Crowd.prototype.draw = function(batch, atlas, dim) {
  var step = SIZE / atlas.width, v1 = SIZE / atlas.height;
  var shade = dim ? 150 : 255;
  var natural = SpriteBatch.rgba(shade, shade, shade, 255);
  var gold = SpriteBatch.rgba(255, 215, 90, 255);
  for (var i = 0; i < this.items.length; ++i) {
    var c = this.items[i], size = SIZE * c.scale, colour = natural;
    if (this.colourMode === 1) colour = hueColour((c.hue + this.time * 0.2) % 1, 255);
    else if (this.colourMode === 2) colour = gold;
    batch.draw(atlas.texture, c.x, c.y, size, size, c.kind * step, 0, (c.kind + 1) * step, v1, colour, c.angle);
  }
};

Crowd.hueColour = hueColour;

module.exports = Crowd;

// The bouncing critters: one node each, drawn by a sprite from the critter atlas.
// Positions and velocities are in world pixels (y up), moved by elapsed time and kept
// inside the play area. Main thread only.
var Engine = requireModule('src/engine');

var SIZE = 32;                // pixels of one critter frame in the atlas
var KINDS = 4;                // frames in the atlas, side by side
var GRAVITY = 700;            // pixels per second squared
var BOUNCE = 0.85;
var MAX_CRITTERS = 2000;

function Crowd(random, container, atlas) {
  this.random = random;
  this.container = container;
  this.atlas = atlas;
  this.items = [];
  this.gravity = true;
  this.colourMode = 0;
  this.dim = false;
  this.time = 0;
}

Crowd.MAX = MAX_CRITTERS;
Crowd.COLOUR_MODES = ['natural', 'rainbow', 'gold'];

// Adds up to count critters around (x, y); returns how many were added.
Crowd.prototype.spawn = function(count, x, y) {
  var r = this.random, stage = this.container.stage, step = SIZE / this.atlas.width;
  var added = Math.min(count, MAX_CRITTERS - this.items.length);
  for (var i = 0; i < added; ++i) {
    var scale = r.range(0.8, 1.4), kind = r.integer(KINDS);
    var node = new Engine.Node(stage, this.container, 'critter');
    var sprite = new Engine.Sprite(node, this.atlas, {u0: kind * step, v0: 0, u1: (kind + 1) * step, v1: 1},
                                   SIZE * scale, SIZE * scale, this.colourOf(r.next()));
    var c = {
      node: node, sprite: sprite, size: SIZE * scale,
      x: x + r.range(-6, 6), y: y + r.range(-6, 6), vx: r.range(-260, 260), vy: r.range(80, 520),
      angle: r.range(-0.3, 0.3), spin: r.range(-3, 3), hue: r.next()
    };
    sprite.hue = c.hue;
    node.setPosition(c.x, c.y);
    node.setRotation(c.angle);
    this.items.push(c);
  }
  return added;
};

Crowd.prototype.clear = function() {
  this.items.forEach(function(c) { c.node.destroy(); });
  this.items.length = 0;
};

// Pushes every critter by (dx, dy) pixels per second.
Crowd.prototype.push = function(dx, dy) {
  this.items.forEach(function(c) {
    c.vx += dx;
    c.vy += dy;
    c.spin += (dx + dy) * 0.004;
  });
};

// Moves everything by dt seconds inside left, bottom, right, top (centres kept half a
// critter inside).
Crowd.prototype.update = function(dt, left, bottom, right, top) {
  var r = this.random, g = this.gravity ? GRAVITY : 0;
  this.time += dt;
  for (var i = 0; i < this.items.length; ++i) {
    var c = this.items[i], half = c.size / 2;
    c.vy -= g * dt;
    c.x += c.vx * dt;
    c.y += c.vy * dt;
    c.angle += c.spin * dt;
    if (c.x - half < left) { c.x = left + half; c.vx = -c.vx; }
    else if (c.x + half > right) { c.x = right - half; c.vx = -c.vx; }
    if (c.y + half > top) { c.y = top - half; c.vy = -Math.abs(c.vy); }
    else if (c.y - half < bottom) {
      c.y = bottom + half;
      c.vy = Math.abs(c.vy) * BOUNCE;
      // A kick now and then keeps the floor lively.
      if (this.gravity && r.next() > 0.5) c.vy += r.range(100, 400);
      c.spin = r.range(-3, 3);
    }
    c.node.setPosition(c.x, c.y);
    c.node.setRotation(c.angle);
  }
  if (this.colourMode === 1) this.recolour();
};

function hueColour(h, alpha) {
  var k = function(n) { return Math.round(255 * Math.max(0, Math.min(1, Math.abs(((h * 6 + n) % 6) - 3) - 1))); };
  return Engine.rgba(k(0), k(4), k(2), alpha);
}

Crowd.prototype.colourOf = function(hue) {
  var shade = this.dim ? 150 : 255;
  if (this.colourMode === 1) return hueColour((hue + this.time * 0.2) % 1, 255);
  if (this.colourMode === 2) return Engine.rgba(255, 215, 90, 255);
  return Engine.rgba(shade, shade, shade, 255);
};

// Gives every critter the colour of the current mode.
Crowd.prototype.recolour = function() {
  for (var i = 0; i < this.items.length; ++i) this.items[i].sprite.setColour(this.colourOf(this.items[i].hue));
};

Crowd.hueColour = hueColour;

module.exports = Crowd;

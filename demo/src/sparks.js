// Short-lived sparks where the player clicks, drawn additively. Main thread only.
var Crowd = requireModule('src/crowd');

var LIFE = 0.7;  // seconds

function Sparks(random) {
  this.random = random;
  this.items = [];
}

Sparks.prototype.burst = function(x, y, count) {
  var r = this.random, hue = r.next();
  for (var i = 0; i < count; ++i) {
    var a = (i / count) * Math.PI * 2 + r.range(-0.2, 0.2), speed = r.range(120, 320);
    this.items.push({x: x, y: y, vx: Math.cos(a) * speed, vy: Math.sin(a) * speed, age: 0,
                     hue: (hue + r.range(-0.08, 0.08) + 1) % 1, size: r.range(20, 36)});
  }
};

Sparks.prototype.update = function(dt) {
  this.items = this.items.filter(function(s) {
    s.age += dt;
    s.x += s.vx * dt;
    s.y += s.vy * dt;
    s.vx *= 0.96;
    s.vy *= 0.96;
    return s.age < LIFE;
  });
};

Sparks.prototype.draw = function(batch, texture) {
  this.items.forEach(function(s) {
    var fade = 1 - s.age / LIFE, size = s.size * (0.5 + fade);
    batch.draw(texture.texture, s.x - size / 2, s.y - size / 2, size, size, 0, 0, 1, 1,
               Crowd.hueColour(s.hue, Math.round(255 * fade)), s.age * 4);
  });
};

module.exports = Sparks;

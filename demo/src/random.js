// A small seeded random source (mulberry32), so a run starts from the same crowd.

function Random(seed) {
  this.state = seed >>> 0;
}

// A number in [0, 1).
Random.prototype.next = function() {
  var t = (this.state = (this.state + 0x6D2B79F5) >>> 0);
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};

Random.prototype.range = function(low, high) {
  return low + (high - low) * this.next();
};

Random.prototype.integer = function(count) {
  return Math.floor(this.next() * count);
};

module.exports = Random;

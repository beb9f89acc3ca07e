// Particle bursts where the player clicks: each click starts a particle emitter (the
// native particle simulator, drawn additively from the spark image) for a short
// while at the click. Main thread only.
var Engine = requireModule('src/engine');

var BURST_SECONDS = 2.5;    // how long an emitter emits
var MAX_EMITTERS = 4;       // the oldest is reused beyond this
var POSITION_WORLD = 0;     // particles stay where they were emitted
var GRAVITY_MODE = 0;       // particles move by speed and gravity (not on circles)

function Sparks(layer, spark) {
  this.layer = layer;
  this.spark = spark;
  this.emitters = [];
  this.next = 0;
}

Sparks.prototype._make = function() {
  var node = new Engine.Node(this.layer.stage, this.layer, 'sparks');
  Engine.customAssembler(node);
  var sim = new middleware.ParticleSimulator();
  sim.positionType = POSITION_WORLD;
  sim.emitterMode = GRAVITY_MODE;
  sim.totalParticles = 150;
  sim.duration = BURST_SECONDS;
  sim.emissionRate = 60;
  sim.life = 1.2;
  sim.lifeVar = 0.3;
  sim.startSize = 26;
  sim.startSizeVar = 8;
  sim.endSize = 8;
  sim.endSizeVar = 0;
  sim.angle = 90;
  sim.angleVar = 180;
  sim.speed = 110;
  sim.speedVar = 40;
  sim.startSpin = 0;
  sim.startSpinVar = 180;
  sim.endSpin = 0;
  sim.endSpinVar = 180;
  sim.radialAccel = 0;
  sim.tangentialAccel = 0;
  sim.aspectRatio = 1;
  sim.setGravity(0, -60, 0);
  sim.setPosVar(6, 6, 0);
  sim.setStartColor(80, 255, 255, 255);
  sim.setStartColorVar(0, 0, 0, 0);
  sim.setEndColor(40, 120, 255, 0);
  sim.setEndColorVar(0, 0, 0, 0);
  sim.updateUVs([0, 1, 1, 1, 0, 0, 1, 0]);
  sim.setEffect(this.layer.stage.material(this.spark, 'add'));
  sim.bindNodeProxy(node._proxy);
  sim.onEnable();
  return {node: node, sim: sim};
};

// Starts a burst at (x, y) in world pixels.
Sparks.prototype.burst = function(x, y) {
  var e;
  if (this.emitters.length < MAX_EMITTERS) {
    e = this._make();
    this.emitters.push(e);
  } else {
    e = this.emitters[this.next];
    this.next = (this.next + 1) % MAX_EMITTERS;
  }
  e.node.setPosition(x, y);
  e.sim.reset();
};

Sparks.prototype.count = function() {
  return this.emitters.reduce(function(n, e) { return n + e.sim.getParticleCount(); }, 0);
};

module.exports = Sparks;

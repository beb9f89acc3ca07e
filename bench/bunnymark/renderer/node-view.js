// The bunnies as a game built on the engine draws its sprites (the demo game's engine
// layer, demo/src/engine.js): one node per bunny in node memory, moved by writing its
// transform record, a simple sprite assembler each, one material, and one pass of the
// render flow per frame with a camera of one world unit per pixel. Main thread only.
var Engine = requireModule('engine');

var CLEAR = [40 / 255, 52 / 255, 68 / 255];
var NODES = 1024;             // node memory to start with; it grows as bunnies are added
var MAX_NODES = 1 << 20;
var NEAREST = {nearest: true};

function NodeView(width, height) {
  this.width = width;
  this.height = height;
  this.device = gfx.Device.getInstance();
  this.bunnies = [];
  this.count = 0;
  this.drawCalls = 0;
}

NodeView.prototype.setUp = function(image) {
  // A vertex of 24 bytes, as the browser's sprite batcher writes it (its texture slot
  // after the colour): both sides then upload the same data per sprite.
  var stage = this.stage = new Engine.Stage(this.width, this.height, NODES, MAX_NODES, {vertexPadding: 1});
  stage.setClearColor(CLEAR[0], CLEAR[1], CLEAR[2]);
  this.texture = stage.texture(image.width, image.height, image.data, false, NEAREST);
  this.spriteWidth = image.width;
  this.spriteHeight = image.height;
  this.layer = new Engine.Node(stage, stage.root, 'bunnies');
};

// Bunnies beyond the count are taken out of the tree.
NodeView.prototype.setCount = function(count) {
  var w = this.spriteWidth, h = this.spriteHeight;
  while (this.bunnies.length < count) {
    var node = new Engine.Node(this.stage, this.layer, 'bunny');
    // The node's position is the sprite's top-left corner.
    new Engine.Sprite(node, this.texture, null, w, h, undefined, {anchor: [0, 1]});
    this.bunnies.push(node);
  }
  while (this.bunnies.length > count) this.bunnies.pop().destroy();
  this.count = count;
};

// x, y: the top-left corner in window pixels (y down); world y runs up.
NodeView.prototype.place = function(i, x, y) {
  this.bunnies[i].setPosition(x, this.height - y);
};

NodeView.prototype.render = function() {
  this.device.resetDrawCalls();
  this.stage.render(1 / 60);
  this.drawCalls = this.device.getDrawCalls();
};

// Draw calls come from the device; the uploaded bytes are counted outside (the harness
// traces the GL calls).
NodeView.prototype.stats = function() {
  return {drawCalls: this.drawCalls, uploadBytes: null};
};

module.exports = NodeView;

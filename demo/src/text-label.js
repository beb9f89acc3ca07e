// Text drawn by the runtime's 2D canvas into a texture, shown by a sprite node: white
// glyphs with their coverage as alpha, tinted by the sprite. Redrawn only when its
// lines change. Main thread only.
var Engine = requireModule('src/engine');

// A label of width x height pixels centred on node.
function TextLabel(node, width, height, colour) {
  this.width = width;
  this.height = height;
  this.key = null;
  this.pixels = null;
  var context = new jsb.CanvasRenderingContext2D(width, height);
  var self = this;
  context._setPremultiply(false);
  context._setCanvasBufferUpdatedCallback(function(data) { self.pixels = data; });
  this.context = context;
  this.texture = node.stage.texture(width, height, new Uint8Array(width * height * 4));
  this.sprite = new Engine.Sprite(node, this.texture, null, width, height, colour);
}

// lines: [{text, x, y (baseline, from the top), font, align}]
TextLabel.prototype.setLines = function(lines) {
  var key = JSON.stringify(lines);
  if (key === this.key) return;
  this.key = key;
  var context = this.context;
  context.clearRect(0, 0, this.width, this.height);
  context.fillStyle = '#ffffff';
  this.pixels = null;
  lines.forEach(function(line) {
    context.font = line.font;
    context.textAlign = line.align || 'left';
    context.fillText(line.text, line.x, line.y);
  });
  if (this.pixels) {
    this.texture.texture.updateImage({image: new Uint8Array(this.pixels), width: this.width, height: this.height,
                                      level: 0, flipY: false,
                                      premultiplyAlpha: false});
  }
};

module.exports = TextLabel;

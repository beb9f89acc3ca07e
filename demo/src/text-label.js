// Text drawn by the runtime's 2D canvas and kept in a texture: white glyphs with their
// coverage as alpha, tinted when drawn. Redrawn only when its lines change.
// Main thread only.

function TextLabel(gl, width, height) {
  this.gl = gl;
  this.width = width;
  this.height = height;
  this.key = null;
  this.pixels = null;
  var context = new jsb.CanvasRenderingContext2D(width, height);
  var self = this;
  context._setPremultiply(false);
  context._setCanvasBufferUpdatedCallback(function(data) { self.pixels = data; });
  this.context = context;
  this.texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, this.texture);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
}

// lines: [{text, x, y (baseline), font, align}]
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
    var gl = this.gl;
    gl.bindTexture(gl.TEXTURE_2D, this.texture);
    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, this.width, this.height, gl.RGBA, gl.UNSIGNED_BYTE, this.pixels);
  }
};

module.exports = TextLabel;

// Text labels drawn by the runtime's label renderer: a string laid out in a TrueType
// font, its glyphs (from a glyph atlas all labels share) filled into the node's custom
// assembler and drawn by the render flow with the stage's label effect. A new text lays
// out that label only; nothing is drawn on a canvas or uploaded per text. Main thread only.
var Engine = requireModule('src/engine');

// Bits of the settings record's update word.
var UPDATE_STRING = 1, UPDATE_LAYOUT = 2;
var HALIGN = {left: 0, center: 1, right: 2};
var ANCHOR_X = {left: 0, center: 0.5, right: 1};
var VALIGN_TOP = 0;
var NO_SHADOW = -1;
var LINE_SPACING = 1.25;     // line height per pixel of font size
// System fonts, tried in order (Debian's fonts-dejavu-core, then fonts-liberation2).
var FONT_FILES = {
  regular: ['/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf',
            '/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf'],
  bold: ['/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf',
         '/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf']
};

var fieldTables = null;

// The installed font file of a weight ('regular' or 'bold'), or null.
function findFont(weight) {
  var files = jsb.FileUtils.getInstance();
  var candidates = FONT_FILES[weight] || [];
  for (var i = 0; i < candidates.length; ++i) {
    if (files.isFileExist(candidates[i])) return candidates[i];
  }
  return null;
}

// A writer of a record's fields by name, at the offsets the runtime publishes.
function fieldWriter(buffer, fields) {
  var view = new DataView(buffer);
  return function(name, value) {
    var f = fields[name];
    if (f.type === 'float') view.setFloat32(f.offset, value, true);
    else if (f.type === 'int32') view.setInt32(f.offset, value, true);
    else if (f.type === 'Color4B') for (var i = 0; i < 4; ++i) view.setUint8(f.offset + i, value[i]);
    else if (f.type === 'bool') view.setUint8(f.offset, value ? 1 : 0);
    else view.setInt8(f.offset, value);
  };
}

function tables() {
  if (!fieldTables) {
    var parse = function(t) { return typeof t === 'string' ? JSON.parse(t) : t; };
    fieldTables = {config: parse(jsb.LabelRenderer._cfgFields), layout: parse(jsb.LabelRenderer._layoutFields)};
  }
  return fieldTables;
}

// A one-line label on node: the top of its glyphs' ink on the node's y (so lines of one
// size share a baseline, and a whole-pixel node puts every glyph on whole pixels), its
// ink starting at (left), centred on (center) or ending at (right) the node's x.
// options: {text, size (pixels), weight ('regular' or 'bold'), align, colour [r, g, b, a]}.
// With no font for its weight the label keeps its text and draws nothing. Texts are
// never empty here: the label renderer keeps showing the last text for an empty one.
function Label(node, options) {
  var stage = node.stage;
  var align = options.align || 'left';
  this.node = node;
  this.text = '';
  this.font = findFont(options.weight || 'regular');
  Engine.customAssembler(node);
  var label = this.renderer = new jsb.LabelRenderer();
  label.init();
  var t = tables();
  this.config = new DataView(label._cfg);
  this.flagsOffset = t.config.updateFlags.offset;
  var setConfig = fieldWriter(label._cfg, t.config);
  var setLayout = fieldWriter(label._layout, t.layout);
  setConfig('fontSize', options.size);
  setLayout('lineHeight', Math.round(options.size * LINE_SPACING));
  setLayout('anchorX', ANCHOR_X[align]);
  setLayout('anchorY', 1);
  setLayout('halign', HALIGN[align]);
  setLayout('valign', VALIGN_TOP);
  setLayout('shadowBlur', NO_SHADOW);
  setLayout('color', options.colour || [255, 255, 255, 255]);
  setConfig('updateFlags', UPDATE_LAYOUT);
  label.fontPath = this.font || '';
  label.bindNodeProxy(node._proxy);
  label.setEffect(stage.labelEffect());
  this.setText(options.text || '');
}

// Lays the label out again only when text differs from what it shows.
Label.prototype.setText = function(text) {
  text = String(text);
  if (text === this.text) return;
  this.text = text;
  this.renderer.string = text;
  var config = this.config, at = this.flagsOffset;
  config.setInt32(at, config.getInt32(at, true) | UPDATE_STRING, true);
  if (this.font) this.renderer.render();
};

Label.findFont = findFont;
Label.FONT_FILES = FONT_FILES;
module.exports = Label;

// The small engine layer the demo game is built on: a node tree kept in node memory
// (one unit of typed arrays shared with the native render flow, a proxy per node), a
// forward renderer with one sprite shader, and the components a game attaches to
// nodes: sprites and sliced sprites (native sprite assemblers), masks, custom
// assemblers for the middleware (particles, Spine, DragonBones and labels) and textures.
// World units are window pixels with the origin at the bottom left. Main thread only.

// Bits of a node's dirty word and of an assembler's.
var LOCAL = 0x4, WORLD = 0x8, OPACITY = 0x20, RENDER = 0x80, POST_RENDER = 0x200;
var UPDATE_OPACITY = 0x1, UPDATE_VERTICES = 0x2;
var GL = {
  FLOAT: 0x1406, UNSIGNED_BYTE: 0x1401, RGBA: 0x1908, ONE: 1, SRC_ALPHA: 0x302, ONE_MINUS_SRC_ALPHA: 0x303,
  FUNC_ADD: 0x8006, REPEAT: 0x2901, CLAMP_TO_EDGE: 0x812F
};
var TEXTURE_PARAMETER = 29;  // a technique parameter holding a 2D texture
var FILTER_NEAREST = 0, FILTER_LINEAR = 1, MIP_NONE = 255;
var CLEAR_COLOR = 1, CLEAR_DEPTH = 2, CLEAR_STENCIL = 4;
var CULL_NONE = 0;           // 2D: skeletons, labels and mirrored sprites wind either way
var FLOATS_PER_VERTEX = 5;  // x, y, u, v and the colour's four bytes in one float's place
var QUAD_INDICES = [0, 1, 2, 1, 3, 2];

var VERTEX_SHADER = [
  'attribute vec2 a_position;',
  'attribute vec2 a_uv0;',
  'attribute vec4 a_color;',
  'uniform mat4 ov_matViewProj;',
  'uniform mat4 ov_matWorld;',
  'varying vec2 v_uv;',
  'varying vec4 v_color;',
  'void main () {',
  '  v_uv = a_uv0;',
  '  v_color = a_color;',
  '  gl_Position = ov_matViewProj * ov_matWorld * vec4(a_position, 0.0, 1.0);',
  '}'
].join('\n');
var FRAGMENT_SHADER = [
  'uniform sampler2D texture;',
  'varying vec2 v_uv;',
  'varying vec4 v_color;',
  'void main () { gl_FragColor = texture2D(texture, v_uv) * v_color; }'
].join('\n');
// Glyphs: the atlas holds each glyph's coverage in alpha; the label's colour tints it.
var LABEL_FRAGMENT_SHADER = [
  'uniform sampler2D texture;',
  'varying vec2 v_uv;',
  'varying vec4 v_color;',
  'void main () { gl_FragColor = vec4(v_color.rgb, v_color.a * texture2D(texture, v_uv).a); }'
].join('\n');

// Colour of a vertex: the four bytes as they lie in memory on this little-endian machine.
function rgba(r, g, b, a) {
  return ((a & 255) << 24 | (b & 255) << 16 | (g & 255) << 8 | (r & 255)) >>> 0;
}

// capacity: nodes the tree starts with room for; it grows up to maxNodes.
// options.vertexPadding: unused floats at the end of each sprite vertex (to lay vertices
// out as another renderer does, for comparisons).
function Stage(width, height, capacity, maxNodes, options) {
  var device = this.device = gfx.Device.getInstance();
  this.width = width;
  this.height = height;
  this.maxNodes = maxNodes || capacity;
  var padding = (options && options.vertexPadding) || 0;
  var attributes = [
    {name: 'a_position', type: GL.FLOAT, num: 2},
    {name: 'a_uv0', type: GL.FLOAT, num: 2},
    {name: 'a_color', type: GL.UNSIGNED_BYTE, num: 4, normalize: true}
  ];
  if (padding) attributes.push({name: 'a_padding', type: GL.FLOAT, num: padding});
  this.format = new gfx.VertexFormatNative(attributes);
  this.floatsPerVertex = FLOATS_PER_VERTEX + padding;
  this.white = this.texture(1, 1, new Uint8Array([255, 255, 255, 255]));
  this.forward = new renderer.ForwardRenderer();
  this.forward.init(device, [{id: 0, name: 'sprite', defines: [], vert: VERTEX_SHADER, frag: FRAGMENT_SHADER},
                            {id: 1, name: 'label', defines: [], vert: VERTEX_SHADER, frag: LABEL_FRAGMENT_SHADER}],
                    this.white.texture, width, height);
  this.scene = new renderer.Scene();
  this._effects = {};
  this._variants = new WeakMap();  // gfx texture -> {blend: variant}
  this._untextured = {};
  this._nextHash = 1;
  this._free = [];
  this._used = 0;
  this._allocateNodeMemory(capacity);
  this.flow = new renderer.RenderFlow(device, this.scene, this.forward);
  this.root = new Node(this, null, 'root');
  // The camera looks at the window from its centre, one world unit per pixel.
  this.cameraNode = new Node(this, this.root, 'camera');
  this.cameraNode.setPosition(width / 2, height / 2, 10);
  var camera = this.camera = new renderer.Camera();
  camera.setType(1);
  camera.setOrthoHeight(height / 2);
  camera.setNear(-100);
  camera.setFar(100);
  camera.setRect(0, 0, 1, 1);
  camera.setStencil(0);
  camera.setClearFlags(CLEAR_COLOR | CLEAR_DEPTH | CLEAR_STENCIL);
  camera.setStages(['opaque']);
  camera.setCullingMask(1);
  camera.setNode(this.cameraNode);
  this.scene.addCamera(camera);
}

// Node memory of `slots` nodes: a bigger tree moves into new arrays holding the old
// contents (the old ones are let go), and the proxies read the new ones.
Stage.prototype._allocateNodeMemory = function(slots) {
  var old = this.memory;
  var m = this.memory = {
    header: new Uint16Array(4), signs: new Uint16Array(slots * 2), dirty: new Uint32Array(slots),
    trs: new Float32Array(slots * 10), local: new Float32Array(slots * 16), world: new Float32Array(slots * 16),
    parent: new Int32Array(slots * 2), zOrder: new Int32Array(slots), mask: new Int32Array(slots),
    opacity: new Uint8Array(slots), is3D: new Uint8Array(slots), node: new Uint32Array(slots * 2),
    skew: new Float32Array(slots * 2)
  };
  if (old) for (var key in old) m[key].set(old[key]);
  m.header[1] = 1;
  if (!this.pool) this.pool = new renderer.NodeMemPool();
  this.pool.updateCommonData(0, m.header, m.signs);
  this.pool.updateNodeData(0, m.dirty, m.trs, m.local, m.world, m.parent, m.zOrder, m.mask, m.opacity, m.is3D,
                           m.node, m.skew);
  this.capacity = slots;
};

Stage.prototype._takeSlot = function() {
  if (this._free.length) return this._free.pop();
  if (this._used === this.capacity) {
    if (this.capacity * 2 > this.maxNodes) return -1;
    this._allocateNodeMemory(this.capacity * 2);
  }
  return this._used++;
};

Stage.prototype.setClearColor = function(r, g, b) {
  this.camera.setColor(r, g, b, 1);
};

// A texture from RGBA bytes, rows top first; options.nearest samples whole texels.
Stage.prototype.texture = function(width, height, pixels, repeat, options) {
  var t = new gfx.Texture2D();
  var wrap = repeat ? GL.REPEAT : GL.CLAMP_TO_EDGE;
  var filter = options && options.nearest ? FILTER_NEAREST : FILTER_LINEAR;
  t.init(this.device, {images: [pixels], width: width, height: height, minFilter: filter,
                       magFilter: filter, mipFilter: MIP_NONE, wrapS: wrap, wrapT: wrap,
                       glInternalFormat: GL.RGBA, glFormat: GL.RGBA, glType: GL.UNSIGNED_BYTE, mipmap: false});
  return {texture: t, width: width, height: height};
};

// The material of a texture with a blend ('alpha' or 'add'): one variant each, so
// everything sharing it batches into one draw. The variants are kept by the texture's
// object, weakly: a texture the game drops goes with its variants (they hold its pixels).
Stage.prototype.material = function(texture, blend) {
  blend = blend || 'alpha';
  var native = texture ? texture.texture : null;
  var variants = native ? this._variants.get(native) : this._untextured;
  if (!variants) this._variants.set(native, variants = {});
  if (variants[blend]) return variants[blend];
  var variant = new renderer.EffectVariant(this._effect(blend));
  if (native) variant.setProperty('texture', native, -1, false);
  variant.updateHash(this._nextHash++);
  variants[blend] = variant;
  return variant;
};

// The effect every label draws with (each label draws with its own copies of it).
Stage.prototype.labelEffect = function() {
  if (!this._labelVariant) {
    this._labelVariant = new renderer.EffectVariant(this._effect('alpha', 'label'));
    this._labelVariant.updateHash(this._nextHash++);
  }
  return this._labelVariant;
};

// program: 'sprite' (the default) or 'label'.
Stage.prototype._effect = function(blend, program) {
  program = program || 'sprite';
  var key = program + ':' + blend;
  if (this._effects[key]) return this._effects[key];
  var effect = new renderer.EffectNative();
  effect.init([{_name: program, _passes: [{
    _programName: program, _stage: 'opaque', _cullMode: CULL_NONE, _depthTest: false, _depthWrite: false, _blend: true,
    _blendEq: GL.FUNC_ADD, _blendSrc: GL.SRC_ALPHA, _blendDst: blend === 'add' ? GL.ONE : GL.ONE_MINUS_SRC_ALPHA,
    _blendAlphaEq: GL.FUNC_ADD, _blendSrcAlpha: GL.ONE, _blendDstAlpha: GL.ONE_MINUS_SRC_ALPHA,
    _properties: {texture: {name: 'texture', type: TEXTURE_PARAMETER}}
  }]}]);
  this._effects[key] = effect;
  return effect;
};

// Draws one frame of the tree: middleware passes, matrices, batching and the draw.
Stage.prototype.render = function(dt) {
  this.flow.render(this.root._proxy, dt);
};

// A node: its transform, opacity and parent live in node memory; `_proxy` is its
// native side (the name the renderer looks for on node objects).
function Node(stage, parent, name) {
  var slot = stage._takeSlot();
  if (slot < 0) throw new Error('node memory is full (' + stage.maxNodes + ' nodes)');
  var m = stage.memory;
  this.stage = stage;
  this.slot = slot;
  this.parent = null;
  this.x = 0;
  this.y = 0;
  m.signs[slot * 2] = 0;
  m.signs[slot * 2 + 1] = 1;
  m.trs.set([0, 0, 0, 0, 0, 0, 1, 1, 1, 1], slot * 10);
  m.opacity[slot] = 255;
  m.is3D[slot] = 0;
  m.mask[slot] = 1;
  m.skew[slot * 2] = m.skew[slot * 2 + 1] = 0;
  m.zOrder[slot] = 0;
  m.dirty[slot] = LOCAL | WORLD | OPACITY | RENDER;
  this._proxy = new renderer.NodeProxy(0, slot, name + '#' + slot, name);
  this.setParent(parent);
}

Node.prototype.setParent = function(parent) {
  var m = this.stage.memory, s = this.slot;
  this.parent = parent;
  m.parent[s * 2] = parent ? 0 : -1;
  m.parent[s * 2 + 1] = parent ? parent.slot : -1;
  m.dirty[s] |= WORLD | OPACITY;
  this._proxy.notifyUpdateParent();
};

Node.prototype.setPosition = function(x, y, z) {
  var m = this.stage.memory, i = this.slot * 10;
  this.x = x;
  this.y = y;
  m.trs[i] = x;
  m.trs[i + 1] = y;
  if (z !== undefined) m.trs[i + 2] = z;
  m.dirty[this.slot] |= LOCAL;
};

// Turn about the z axis, in radians, counter-clockwise.
Node.prototype.setRotation = function(angle) {
  var m = this.stage.memory, i = this.slot * 10;
  m.trs[i + 5] = Math.sin(angle / 2);
  m.trs[i + 6] = Math.cos(angle / 2);
  m.dirty[this.slot] |= LOCAL;
};

Node.prototype.setScale = function(sx, sy) {
  var m = this.stage.memory, i = this.slot * 10;
  m.trs[i + 7] = sx;
  m.trs[i + 8] = sy === undefined ? sx : sy;
  m.dirty[this.slot] |= LOCAL;
};

Node.prototype.setOpacity = function(value) {
  var m = this.stage.memory;
  m.opacity[this.slot] = value;
  m.dirty[this.slot] |= OPACITY;
};

Node.prototype.setAssembler = function(assembler) {
  this.assembler = assembler;
  this._proxy.setAssembler(assembler);
  this.stage.memory.dirty[this.slot] |= RENDER;
};

Node.prototype.markPostRender = function() {
  this.stage.memory.dirty[this.slot] |= POST_RENDER;
};

// Takes the node out of the tree and gives its slot back.
Node.prototype.destroy = function() {
  var m = this.stage.memory, s = this.slot;
  this._proxy.destroyImmediately();
  m.signs[s * 2 + 1] = 0;
  m.dirty[s] = 0;
  this.stage._free.push(s);
  this.slot = -1;
};

// Vertex bytes of quads shared by script and the assembler: positions are written by
// the native sprite assembler, texture coordinates and colours here.
function QuadData(stage, vertices, indices) {
  var stride = this.stride = stage.floatsPerVertex;
  var bytes = new ArrayBuffer(vertices * stride * 4);
  this.floats = new Float32Array(bytes);
  this.colours = new Uint32Array(bytes);
  this.bytes = new Uint8Array(bytes);
  this.indices = new Uint16Array(indices);
  this.list = new renderer.RenderDataList();
  this.list.updateMesh(0, this.bytes, this.indices);
}

QuadData.prototype.setUv = function(vertex, u, v) {
  this.floats[vertex * this.stride + 2] = u;
  this.floats[vertex * this.stride + 3] = v;
};

QuadData.prototype.setColour = function(colour) {
  for (var i = 4; i < this.colours.length; i += this.stride) this.colours[i] = colour;
};

// A sprite: a region of a texture drawn w x h at the node's position, tinted by colour.
// frame: {u0, v0, u1, v1} (v0 the top row); options.anchor: the point of the sprite on
// the node's position ([0.5, 0.5], the middle, by default; [0, 1] the top left).
function Sprite(node, texture, frame, w, h, colour, options) {
  options = options || {};
  this.anchor = options.anchor || [0.5, 0.5];
  var stage = node.stage;
  this.node = node;
  this.data = new QuadData(stage, 4, QUAD_INDICES);
  this.dirty = new Uint32Array(1);
  var a = this.assembler = new (options.Assembler || renderer.SimpleSprite2D)();
  a.setRenderDataList(this.data.list);
  a.setVertexFormat(stage.format);
  a.updateEffect(0, stage.material(texture, options.blend));
  a.setDirty(this.dirty);
  this.local = new Float32Array(4);
  a.setLocalData(this.local);
  this.setFrame(frame || {u0: 0, v0: 0, u1: 1, v1: 1});
  this.setSize(w, h);
  this.setColour(colour === undefined ? rgba(255, 255, 255, 255) : colour);
  node.setAssembler(a);
}

Sprite.prototype.setFrame = function(f) {
  // Corners in the assembler's order: bottom left, bottom right, top left, top right.
  this.data.setUv(0, f.u0, f.v1);
  this.data.setUv(1, f.u1, f.v1);
  this.data.setUv(2, f.u0, f.v0);
  this.data.setUv(3, f.u1, f.v0);
  this.dirty[0] |= UPDATE_VERTICES;
};

Sprite.prototype.setSize = function(w, h) {
  var ax = this.anchor[0] * w, ay = this.anchor[1] * h;
  this.local.set([-ax, -ay, w - ax, h - ay]);
  this.dirty[0] |= UPDATE_VERTICES;
};

Sprite.prototype.setColour = function(colour) {
  this.data.setColour(colour);
  this.dirty[0] |= UPDATE_VERTICES | UPDATE_OPACITY;
};

// A nine-slice sprite: the texture's borders (in texels: left, right, top, bottom)
// keep their size, the middle stretches to w x h (anchored at the bottom left).
function SlicedSprite(node, texture, borders, w, h, colour) {
  var stage = node.stage;
  var indices = [];
  for (var r = 0; r < 3; ++r) {
    for (var c = 0; c < 3; ++c) {
      var bl = r * 4 + c;
      indices.push(bl, bl + 1, bl + 4, bl + 1, bl + 5, bl + 4);
    }
  }
  this.node = node;
  this.texture = texture;
  this.borders = borders;
  this.data = new QuadData(stage, 16, indices);
  this.dirty = new Uint32Array(1);
  var a = this.assembler = new renderer.SlicedSprite2D();
  a.setRenderDataList(this.data.list);
  a.setVertexFormat(stage.format);
  a.updateEffect(0, stage.material(texture));
  a.setDirty(this.dirty);
  this.local = new Float32Array(8);
  a.setLocalData(this.local);
  // Grid texture coordinates: columns left to right, rows bottom to top.
  var us = [0, borders[0] / texture.width, 1 - borders[1] / texture.width, 1];
  var vs = [1, 1 - borders[3] / texture.height, borders[2] / texture.height, 0];
  for (var row = 0; row < 4; ++row) {
    for (var col = 0; col < 4; ++col) this.data.setUv(row * 4 + col, us[col], vs[row]);
  }
  this.setSize(w, h);
  this.data.setColour(colour === undefined ? rgba(255, 255, 255, 255) : colour);
  node.setAssembler(a);
}

SlicedSprite.prototype.setSize = function(w, h) {
  var b = this.borders;
  // Grid lines as (x, y) pairs: outer, inner, inner, outer.
  this.local.set([0, 0, b[0], b[3], w - b[1], h - b[2], w, h]);
  this.dirty[0] |= UPDATE_VERTICES;
};

// A rectangular mask: the node's children draw only inside w x h around the node.
function Mask(node, w, h) {
  var stage = node.stage;
  this.data = new QuadData(stage, 4, QUAD_INDICES);
  this.dirty = new Uint32Array([UPDATE_VERTICES | UPDATE_OPACITY]);
  var a = this.assembler = new renderer.MaskAssembler();
  a.setRenderDataList(this.data.list);
  a.setVertexFormat(stage.format);
  a.updateEffect(0, stage.material(stage.white));
  a.setDirty(this.dirty);
  a.setLocalData(new Float32Array([-w / 2, -h / 2, w / 2, h / 2]));
  a.setImageStencil(true);
  [[0, 1], [1, 1], [0, 0], [1, 0]].forEach(function(uv, i) { this.data.setUv(i, uv[0], uv[1]); }, this);
  this.data.setColour(rgba(255, 255, 255, 255));
  // The mask's level bit is cleared over the whole window before its shape sets it:
  // a mask drawn earlier at the same depth (a sibling) leaves its bit behind.
  var clear = this.clearData = new QuadData(stage, 4, QUAD_INDICES);
  var c = this.clearAssembler = new renderer.Assembler();
  c.setRenderDataList(clear.list);
  c.setVertexFormat(stage.format);
  c.updateEffect(0, stage.material(stage.white));
  c.ignoreWorldMatrix();
  [[0, 0], [stage.width, 0], [0, stage.height], [stage.width, stage.height]].forEach(function(p, i) {
    clear.floats[i * clear.stride] = p[0];
    clear.floats[i * clear.stride + 1] = p[1];
  });
  a.setClearSubHandle(c);
  node.setAssembler(a);
  node.markPostRender();
}

// A node drawn by middleware (particles, skeletons): they fill its custom assembler.
function customAssembler(node) {
  var a = new renderer.CustomAssembler();
  node.setAssembler(a);
  return a;
}

// A middleware texture page over an engine texture.
function middlewareTexture(texture) {
  var page = new middleware.Texture2D();
  page.setPixelsWide(texture.width);
  page.setPixelsHigh(texture.height);
  page.setRealTextureIndex(1);
  page.setNativeTexture(texture.texture);
  return page;
}

module.exports = {
  Stage: Stage, Node: Node, Sprite: Sprite, SlicedSprite: SlicedSprite, Mask: Mask, rgba: rgba,
  customAssembler: customAssembler, middlewareTexture: middlewareTexture
};

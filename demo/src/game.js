// The demo game: critters from a PNG atlas bounce around the play area; clicks add
// more, with a particle burst and a click sound; a Spine skeleton and a DragonBones
// armature walk on the stage strip beside a masked window; music loops. Everything is
// a node drawn by the renderer, the text (score, best, help) too, as labels; the best
// score stays in local storage across runs. Main thread only.
var Engine = requireModule('src/engine');
var Textures = requireModule('src/textures');
var Label = requireModule('src/label');
var Random = requireModule('src/random');
var Crowd = requireModule('src/crowd');
var Sparks = requireModule('src/sparks');
var Characters = requireModule('src/characters');
var Sound = requireModule('src/sound');

var BEST_KEY = 'orvel-demo.best';
var START_CRITTERS = 120;
var BURST = 24;
var PUSH = 320;              // pixels per second added by an arrow key
var NODES = 4096;            // node memory slots
// The window's bands, in pixels from the top: the HUD, the play area, the stage strip
// (skeleton, armature, masked window) and the help line.
var HUD_HEIGHT = 64;
var PLAY_BOTTOM = 480;
var STRIP_BOTTOM = 712;
var TILE = 64;               // background tile size in pixels
var PANEL_BORDER = 8;        // texels of the panel image's rim
var MASK_WIDTH = 140, MASK_HEIGHT = 180;
// The text: one label each, on a node at x and y pixels from the top of its band (the
// HUD, the help panel); y is the top of the label's ink.
var HUD_TEXT = [
  {name: 'critters', x: 14, y: 13, size: 22, weight: 'bold'},
  {name: 'best', x: 498, y: 13, size: 22, weight: 'bold', align: 'right'},
  {name: 'status', x: 14, y: 37, size: 14},
  {name: 'brand', x: 498, y: 37, size: 14, align: 'right', text: 'orvel demo'}
];
var HELP_TEXT = [
  {x: 14, y: 12, size: 14, colour: [190, 205, 255, 255],
   text: 'Click: add critters   Space: pause   G: gravity   N: night'},
  {x: 14, y: 29, size: 14, colour: [190, 205, 255, 255],
   text: 'C: colours   R: reset   Arrows: push   J: jump   Esc: quit'}
];
// The title and the paused banner, centred on the play area: the top of their ink.
var TITLE_TOP = 236, BANNER_TOP = 255;
// The title is faint, over the critters.
var TITLE = {text: 'orvel', size: 96, weight: 'bold', align: 'center', colour: [150, 170, 255, 60]};
var BANNER = {text: 'PAUSED', size: 48, weight: 'bold', align: 'center', colour: [255, 220, 80, 255]};
var KEY = {ESCAPE: 27, SPACE: 32, LEFT: 37, UP: 38, RIGHT: 39, DOWN: 40, C: 67, G: 71, J: 74, N: 78, R: 82};
var rgba = Engine.rgba;

function readBest() {
  var value = parseInt(sys.localStorage.getItem(BEST_KEY), 10);
  return isFinite(value) && value > 0 ? value : 0;
}

function Game() {
  this.random = new Random(20240601);
  this.best = readBest();
  this.paused = false;
  this.night = false;
  this.textures = null;
  this.failure = null;
  this.lastTime = -1;
  this.time = 0;
  this.fps = 0;
  this.fpsFrames = 0;
  this.fpsSince = -1;
  this.announced = false;
  this.ready = false;
  this.sound = new Sound();
}

Game.prototype.start = function() {
  var self = this, w = canvas.width, h = canvas.height;
  var stage = this.stage = new Engine.Stage(w, h, NODES);
  stage.setClearColor(0.07, 0.08, 0.16);
  var root = stage.root;
  // Children draw in the order they are added: back to front.
  this.backdrop = new Engine.Node(stage, root, 'backdrop');
  this.critterLayer = new Engine.Node(stage, root, 'critters');
  this.sparkLayer = new Engine.Node(stage, root, 'sparks');
  this.strip = new Engine.Node(stage, root, 'strip');
  this.hudNode = new Engine.Node(stage, root, 'hud');
  this.helpNode = new Engine.Node(stage, root, 'help');
  this.titleNode = new Engine.Node(stage, root, 'title');
  this.titleNode.setPosition(w / 2, h - TITLE_TOP);
  this.title = new Label(this.titleNode, TITLE);
  this.bannerNode = new Engine.Node(stage, root, 'banner');
  this.bannerNode.setPosition(w / 2, h - BANNER_TOP);
  this.banner = new Label(this.bannerNode, BANNER);
  // A node of opacity 0 is not drawn, nor are its children.
  this.bannerNode.setOpacity(0);
  // Text needs no image: it is there (with a failure, if any) before the images are.
  this.hudPanel = new Engine.Node(stage, this.hudNode, 'hud-panel');
  this.helpPanel = new Engine.Node(stage, this.helpNode, 'help-panel');
  this.hud = {};
  HUD_TEXT.forEach(function(item) { self.hud[item.name] = self.text(self.hudNode, item, h - item.y); });
  this.help = HELP_TEXT.map(function(item) { return self.text(self.helpNode, item, h - STRIP_BOTTOM - item.y); });
  if (!Label.findFont('regular') || !Label.findFont('bold')) {
    this.fail('no font for the text (looked for ' + Label.FONT_FILES.regular.concat(Label.FONT_FILES.bold).join(', ') +
              ')');
  }
  this.updateHud();
  this.sound.startMusic();
  Textures.loadAll(stage, {
    critters: {path: 'assets/critters.png'},
    spark: {path: 'assets/spark.png'},
    background: {path: 'assets/background.png', repeat: true},
    panel: {path: 'assets/panel.png'},
    hero: {path: 'assets/spine/hero.png'},
    dragon: {path: 'assets/dragonbones/dragon_boy_tex.png'}
  }, function(textures) {
    self.textures = textures;
    try {
      self.build(textures);
      self.ready = true;
    } catch (e) {
      // What was built stays on screen; the HUD's status line shows the failure.
      self.fail(e.message);
    }
  }, function(message) {
    self.fail(message);
  });
  jsb.onMouseDown = function(event) { self.click(event.x, event.y); };
  jsb.onKeyDown = function(event) { self.key(event.keyCode, event.repeat); };
  requestAnimationFrame(function tick(ms) {
    requestAnimationFrame(tick);
    self.frame(ms);
  });
};

Game.prototype.fail = function(message) {
  this.failure = message;
  console.error('demo: ' + message);
};

// The scene once its images are in.
Game.prototype.build = function(t) {
  var stage = this.stage, w = canvas.width, h = canvas.height;
  // Panels behind the text: nine-slice sprites keep the rim's width at any size.
  var rim = [PANEL_BORDER, PANEL_BORDER, PANEL_BORDER, PANEL_BORDER];
  this.hudPanel.setPosition(0, h - HUD_HEIGHT);
  new Engine.SlicedSprite(this.hudPanel, t.panel, rim, w, HUD_HEIGHT);
  new Engine.SlicedSprite(this.helpPanel, t.panel, rim, w, h - STRIP_BOTTOM);
  this.background = new Engine.Sprite(this.backdrop, t.background, {u0: 0, v0: 0, u1: w / TILE, v1: h / TILE}, w, h);
  this.backdrop.setPosition(w / 2, h / 2);
  this.crowd = new Crowd(this.random, this.critterLayer, t.critters);
  this.sparks = new Sparks(this.sparkLayer, t.spark);
  var area = this.playArea();
  this.crowd.spawn(START_CRITTERS, w / 2, (area.bottom + area.top) / 2);
  this.recordBest();

  // The stage strip: the Spine hero, DragonBoy and the masked window, left to right.
  var stripHeight = STRIP_BOTTOM - PLAY_BOTTOM, floor = h - STRIP_BOTTOM + 12;
  // A character that cannot load is left out with its line in the log and on the HUD;
  // the rest of the game plays.
  var self = this;
  this.spine = this.optional(function() {
    var spineNode = new Engine.Node(stage, self.strip, 'spine');
    spineNode.setPosition(w / 6, floor);
    spineNode.setScale(0.9);
    return new Characters.SpineCharacter(spineNode, {'hero.png': t.hero});
  });
  this.dragon = this.optional(function() {
    var dragonNode = new Engine.Node(stage, self.strip, 'dragon');
    dragonNode.setPosition(w / 2, floor);
    dragonNode.setScale(0.55);
    return new Characters.DragonCharacter(dragonNode, t.dragon);
  });
  var maskNode = this.maskNode = new Engine.Node(stage, this.strip, 'window');
  maskNode.setPosition(w * 5 / 6, h - PLAY_BOTTOM - stripHeight / 2);
  this.mask = new Engine.Mask(maskNode, MASK_WIDTH, MASK_HEIGHT);
  this.windowContent = new Engine.Node(stage, maskNode, 'window-content');
  var stripes = Textures.stripes(stage, 32, [255, 0, 200, 255], [70, 0, 90, 255]);
  new Engine.Sprite(this.windowContent, stripes, {u0: 0, v0: 0, u1: 8, v1: 8}, 256, 256);
};

// make() or null when it throws (logged).
Game.prototype.optional = function(make) {
  try {
    return make();
  } catch (e) {
    this.fail(e.message);
    return null;
  }
};

// The play area in world pixels (y up).
Game.prototype.playArea = function() {
  var h = canvas.height;
  return {left: 0, bottom: h - PLAY_BOTTOM, right: canvas.width, top: h - HUD_HEIGHT};
};

// x, y: window pixels from the top left, as the mouse reports them.
Game.prototype.click = function(x, y) {
  if (!this.ready) return;
  var area = this.playArea(), wy = canvas.height - y;
  wy = Math.max(area.bottom + 16, Math.min(area.top - 16, wy));
  var added = this.crowd.spawn(BURST, x, wy);
  this.sparks.burst(x, wy);
  this.sound.play('click');
  console.log('demo: critters ' + this.crowd.items.length + ' (+' + added + ')');
  this.recordBest();
};

// Against the stored best, not the one read at start: a higher one put back meanwhile
// (a player restoring a save) stays.
Game.prototype.recordBest = function() {
  var count = this.crowd.items.length;
  this.best = readBest();
  if (count <= this.best) return;
  this.best = count;
  sys.localStorage.setItem(BEST_KEY, String(count));
  console.log('demo: best ' + count);
};

Game.prototype.key = function(code, repeat) {
  var crowd = this.crowd;
  if (!this.ready) return;
  switch (code) {
    case KEY.LEFT: crowd.push(-PUSH, 0); return;
    case KEY.RIGHT: crowd.push(PUSH, 0); return;
    case KEY.UP: crowd.push(0, PUSH * 2); return;
    case KEY.DOWN: crowd.push(0, -PUSH); return;
  }
  if (repeat) return;
  switch (code) {
    case KEY.SPACE:
      this.paused = !this.paused;
      this.bannerNode.setOpacity(this.paused ? 255 : 0);
      if (this.spine) this.spine.setPaused(this.paused);
      if (this.dragon) this.dragon.setPaused(this.paused);
      this.sound.setPaused(this.paused);
      console.log('demo: ' + (this.paused ? 'paused' : 'resumed'));
      break;
    case KEY.G:
      crowd.gravity = !crowd.gravity;
      console.log('demo: gravity ' + (crowd.gravity ? 'on' : 'off'));
      break;
    case KEY.N:
      this.night = !this.night;
      var shade = this.night ? 70 : 255;
      this.background.setColour(rgba(shade, shade, shade, 255));
      crowd.dim = this.night;
      crowd.recolour();
      console.log('demo: night ' + (this.night ? 'on' : 'off'));
      break;
    case KEY.C:
      crowd.colourMode = (crowd.colourMode + 1) % Crowd.COLOUR_MODES.length;
      crowd.recolour();
      console.log('demo: colours ' + Crowd.COLOUR_MODES[crowd.colourMode]);
      break;
    case KEY.J:
      if (!this.dragon) return;
      this.dragon.jump();
      this.sound.play('click');
      console.log('demo: jump');
      break;
    case KEY.R:
      crowd.clear();
      var area = this.playArea();
      crowd.spawn(START_CRITTERS, canvas.width / 2, (area.bottom + area.top) / 2);
      console.log('demo: critters ' + crowd.items.length + ' (reset)');
      break;
    case KEY.ESCAPE:
      close();
      break;
  }
};

Game.prototype.countFrame = function(ms) {
  if (this.fpsSince < 0) this.fpsSince = ms;
  this.fpsFrames++;
  if (ms - this.fpsSince >= 500) {
    this.fps = Math.round(this.fpsFrames * 1000 / (ms - this.fpsSince));
    this.fpsFrames = 0;
    this.fpsSince = ms;
  }
};

Game.prototype.frame = function(ms) {
  var dt = this.lastTime < 0 ? 0 : Math.min(0.05, (ms - this.lastTime) / 1000);
  this.lastTime = ms;
  this.countFrame(ms);
  if (this.ready && !this.paused) {
    var area = this.playArea();
    this.time += dt;
    this.crowd.update(dt, area.left, area.bottom, area.right, area.top);
    // The window's stripes slide to and fro behind the mask.
    this.windowContent.setPosition(Math.sin(this.time * 1.5) * 40, Math.cos(this.time) * 20);
    if (this.dragon) this.dragon.update();
  }
  this.updateHud();
  this.stage.render(this.paused ? 0 : dt);
  if (this.ready && !this.announced) {
    this.announced = true;
    console.log('demo: ready, ' + this.crowd.items.length + ' critters, best ' + this.best);
  }
};

// A label on a node of parent at (item.x, y) in world pixels.
Game.prototype.text = function(parent, item, y) {
  var node = new Engine.Node(this.stage, parent, 'text');
  node.setPosition(item.x, y);
  return new Label(node, item);
};

// Each HUD label is laid out again only when its text changes.
Game.prototype.updateHud = function() {
  var crowd = this.crowd;
  var status = this.failure ? this.failure
    : !crowd ? 'loading'
    : this.fps + ' fps   gravity ' + (crowd.gravity ? 'on' : 'off') + '   ' +
      Crowd.COLOUR_MODES[crowd.colourMode] + ' colours';
  this.hud.critters.setText('Critters ' + (crowd ? crowd.items.length : 0));
  this.hud.best.setText('Best ' + this.best);
  this.hud.status.setText(status);
};

module.exports = Game;

// The demo game: critters from a PNG atlas bounce around the play area; clicks add
// more, with a particle burst and a click sound; a Spine skeleton and a DragonBones
// armature walk on the stage strip beside a masked window; music loops. Everything is
// a node drawn by the renderer. Text (score, best, help) comes from the 2D canvas;
// the best score stays in local storage across runs. Main thread only.
var Engine = requireModule('src/engine');
var Textures = requireModule('src/textures');
var TextLabel = requireModule('src/text-label');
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
var STRIP_BOTTOM = 720;
var TILE = 64;               // background tile size in pixels
var PANEL_BORDER = 8;        // texels of the panel image's rim
var MASK_WIDTH = 140, MASK_HEIGHT = 180;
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
  this.titleNode.setPosition(w / 2, h - (HUD_HEIGHT + PLAY_BOTTOM) / 2);
  this.title = new TextLabel(this.titleNode, 512, 120, rgba(150, 170, 255, 255));
  // A sprite's alpha is its node's opacity.
  this.titleNode.setOpacity(60);
  this.title.setLines([{text: 'orvel', x: 256, y: 92, font: 'bold 96px sans-serif', align: 'center'}]);
  this.bannerNode = new Engine.Node(stage, root, 'banner');
  this.bannerNode.setPosition(w / 2, h - (HUD_HEIGHT + PLAY_BOTTOM) / 2);
  this.banner = new TextLabel(this.bannerNode, 512, 80, rgba(255, 220, 80, 255));
  this.banner.setLines([{text: 'PAUSED', x: 256, y: 56, font: 'bold 48px sans-serif', align: 'center'}]);
  this.bannerNode.setOpacity(0);
  // Text needs no image: it is there (with a failure, if any) before the images are.
  this.hudPanel = new Engine.Node(stage, this.hudNode, 'hud-panel');
  this.helpPanel = new Engine.Node(stage, this.helpNode, 'help-panel');
  var hudText = new Engine.Node(stage, this.hudNode, 'hud-text');
  hudText.setPosition(w / 2, h - HUD_HEIGHT / 2);
  this.hud = new TextLabel(hudText, 512, HUD_HEIGHT, rgba(255, 255, 255, 255));
  var helpText = new Engine.Node(stage, this.helpNode, 'help-text');
  helpText.setPosition(w / 2, (h - STRIP_BOTTOM) / 2);
  this.help = new TextLabel(helpText, 512, h - STRIP_BOTTOM, rgba(190, 205, 255, 255));
  this.help.setLines([
    {text: 'Click: add critters   Space: pause   G: gravity   N: night', x: 14, y: 21, font: '14px sans-serif'},
    {text: 'C: colours   R: reset   Arrows: push   J: jump   Esc: quit', x: 14, y: 39, font: '14px sans-serif'}
  ]);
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

Game.prototype.recordBest = function() {
  var count = this.crowd.items.length;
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
  this.hud.setLines(this.hudLines());
  this.stage.render(this.paused ? 0 : dt);
  if (this.ready && !this.announced) {
    this.announced = true;
    console.log('demo: ready, ' + this.crowd.items.length + ' critters, best ' + this.best);
  }
};

Game.prototype.hudLines = function() {
  var crowd = this.crowd;
  var status = this.failure ? this.failure
    : !crowd ? 'loading'
    : this.fps + ' fps   gravity ' + (crowd.gravity ? 'on' : 'off') + '   ' +
      Crowd.COLOUR_MODES[crowd.colourMode] + ' colours';
  return [
    {text: 'Critters ' + (crowd ? crowd.items.length : 0), x: 14, y: 30, font: 'bold 22px sans-serif'},
    {text: 'Best ' + this.best, x: 498, y: 30, font: 'bold 22px sans-serif', align: 'right'},
    {text: status, x: 14, y: 52, font: '14px sans-serif'},
    {text: 'orvel demo', x: 498, y: 52, font: '14px sans-serif', align: 'right'}
  ];
};

module.exports = Game;

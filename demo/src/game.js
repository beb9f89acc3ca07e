// The demo game: critters from a PNG atlas bounce around; clicks add more, keys change
// the scene. Text (score, best, frame rate, help) comes from the 2D canvas; the best
// score stays in local storage across runs. Main thread only.
var SpriteBatch = requireModule('src/sprite-batch');
var Textures = requireModule('src/textures');
var TextLabel = requireModule('src/text-label');
var Random = requireModule('src/random');
var Crowd = requireModule('src/crowd');
var Sparks = requireModule('src/sparks');

var BEST_KEY = 'orvel-demo.best';
var START_CRITTERS = 120;
var BURST = 24;
var PUSH = 320;              // pixels per second added by an arrow key
var HUD_HEIGHT = 64;
var HELP_HEIGHT = 48;
var TILE = 64;               // background tile size in pixels
var KEY = {ESCAPE: 27, SPACE: 32, LEFT: 37, UP: 38, RIGHT: 39, DOWN: 40, C: 67, G: 71, N: 78, R: 82};
var rgba = SpriteBatch.rgba;

function readBest() {
  var value = parseInt(sys.localStorage.getItem(BEST_KEY), 10);
  return isFinite(value) && value > 0 ? value : 0;
}

function Game() {
  this.random = new Random(20240601);
  this.crowd = new Crowd(this.random);
  this.sparks = new Sparks(this.random);
  this.best = readBest();
  this.paused = false;
  this.night = false;
  this.textures = null;
  this.failure = null;
  this.lastTime = -1;
  this.fps = 0;
  this.fpsFrames = 0;
  this.fpsSince = -1;
  this.announced = false;
}

Game.prototype.start = function() {
  var gl = this.gl = canvas.getContext('webgl');
  var self = this;
  this.batch = new SpriteBatch(gl, 2048);
  this.white = Textures.white(gl);
  this.hud = new TextLabel(gl, 512, HUD_HEIGHT);
  this.help = new TextLabel(gl, 512, HELP_HEIGHT);
  this.title = new TextLabel(gl, 512, 120);
  this.banner = new TextLabel(gl, 512, 80);
  this.title.setLines([{text: 'orvel', x: 256, y: 92, font: 'bold 96px sans-serif', align: 'center'}]);
  this.banner.setLines([{text: 'PAUSED', x: 256, y: 56, font: 'bold 48px sans-serif', align: 'center'}]);
  this.help.setLines([
    {text: 'Click: add critters   Space: pause   G: gravity   N: night', x: 12, y: 20, font: '14px sans-serif'},
    {text: 'C: colours   R: reset   Arrows: push   Esc: quit', x: 12, y: 40, font: '14px sans-serif'}
  ]);
  Textures.loadAll(gl, {
    critters: {path: 'assets/critters.png'},
    spark: {path: 'assets/spark.png'},
    background: {path: 'assets/background.png', repeat: true}
  }, function(textures) {
    self.textures = textures;
    self.crowd.spawn(START_CRITTERS, canvas.width / 2, canvas.height / 2);
    self.recordBest();
  }, function(message) {
    self.failure = message;
    console.error('demo: ' + message);
  });
  jsb.onMouseDown = function(event) { self.click(event.x, event.y); };
  jsb.onKeyDown = function(event) { self.key(event.keyCode, event.repeat); };
  requestAnimationFrame(function tick(ms) {
    requestAnimationFrame(tick);
    self.frame(ms);
  });
};

Game.prototype.playArea = function() {
  return {left: 0, top: HUD_HEIGHT, right: canvas.width, bottom: canvas.height - HELP_HEIGHT};
};

Game.prototype.click = function(x, y) {
  if (!this.textures) return;
  var area = this.playArea();
  y = Math.max(area.top + 16, Math.min(area.bottom - 16, y));
  var added = this.crowd.spawn(BURST, x, y);
  this.sparks.burst(x, y, 18);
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
  switch (code) {
    case KEY.LEFT: crowd.push(-PUSH, 0); return;
    case KEY.RIGHT: crowd.push(PUSH, 0); return;
    case KEY.UP: crowd.push(0, -PUSH * 2); return;
    case KEY.DOWN: crowd.push(0, PUSH); return;
  }
  if (repeat) return;
  switch (code) {
    case KEY.SPACE:
      this.paused = !this.paused;
      console.log('demo: ' + (this.paused ? 'paused' : 'resumed'));
      break;
    case KEY.G:
      crowd.gravity = !crowd.gravity;
      console.log('demo: gravity ' + (crowd.gravity ? 'on' : 'off'));
      break;
    case KEY.N:
      this.night = !this.night;
      console.log('demo: night ' + (this.night ? 'on' : 'off'));
      break;
    case KEY.C:
      crowd.colourMode = (crowd.colourMode + 1) % Crowd.COLOUR_MODES.length;
      console.log('demo: colours ' + Crowd.COLOUR_MODES[crowd.colourMode]);
      break;
    case KEY.R:
      crowd.clear();
      crowd.spawn(START_CRITTERS, canvas.width / 2, canvas.height / 2);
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
  var area = this.playArea();
  if (!this.paused) {
    this.crowd.update(dt, area.left, area.top, area.right, area.bottom);
    this.sparks.update(dt);
  }
  this.draw();
  if (this.textures && !this.announced) {
    this.announced = true;
    console.log('demo: ready, ' + this.crowd.items.length + ' critters, best ' + this.best);
  }
};

Game.prototype.draw = function() {
  var gl = this.gl, batch = this.batch, w = canvas.width, h = canvas.height, t = this.textures;
  gl.clearColor(0.07, 0.08, 0.16, 1);
  gl.clear(gl.COLOR_BUFFER_BIT);
  batch.begin(w, h);
  if (t) {
    var shade = this.night ? 70 : 255;
    batch.draw(t.background.texture, 0, 0, w, h, 0, 0, w / TILE, h / TILE, rgba(shade, shade, shade, 255));
  }
  batch.draw(this.title.texture, (w - 512) / 2, h / 2 - 60, 512, 120, 0, 0, 1, 1, rgba(150, 170, 255, 60));
  if (t) {
    this.crowd.draw(batch, t.critters, this.night);
    batch.setBlend(SpriteBatch.BLEND_ADD);
    this.sparks.draw(batch, t.spark);
    batch.setBlend(SpriteBatch.BLEND_ALPHA);
  }
  // The panels: a tinted white quad behind each text.
  batch.draw(this.white.texture, 0, 0, w, HUD_HEIGHT, 0, 0, 1, 1, rgba(0, 0, 0, 150));
  batch.draw(this.white.texture, 0, h - HELP_HEIGHT, w, HELP_HEIGHT, 0, 0, 1, 1, rgba(0, 0, 0, 150));
  this.hud.setLines(this.hudLines());
  batch.draw(this.hud.texture, 0, 0, 512, HUD_HEIGHT, 0, 0, 1, 1, rgba(255, 255, 255, 255));
  batch.draw(this.help.texture, 0, h - HELP_HEIGHT, 512, HELP_HEIGHT, 0, 0, 1, 1, rgba(190, 205, 255, 255));
  if (this.paused) {
    batch.draw(this.banner.texture, (w - 512) / 2, h / 2 - 40, 512, 80, 0, 0, 1, 1, rgba(255, 220, 80, 255));
  }
  batch.end();
};

Game.prototype.hudLines = function() {
  var status = this.failure ? this.failure
    : this.fps + ' fps   gravity ' + (this.crowd.gravity ? 'on' : 'off') + '   ' +
      Crowd.COLOUR_MODES[this.crowd.colourMode] + ' colours';
  return [
    {text: 'Critters ' + this.crowd.items.length, x: 12, y: 28, font: 'bold 22px sans-serif'},
    {text: 'Best ' + this.best, x: 500, y: 28, font: 'bold 22px sans-serif', align: 'right'},
    {text: status, x: 12, y: 52, font: '14px sans-serif'},
    {text: 'orvel demo', x: 500, y: 52, font: '14px sans-serif', align: 'right'}
  ];
};

module.exports = Game;

// The two animated characters of the stage strip: a Spine skeleton (the hand-made
// "hero" under assets/spine) and the DragonBones armature "DragonBoy" (MIT, assets/
// dragonbones/LICENSE). Both are middleware: they fill their node's custom assembler
// each frame. Main thread only.
var Engine = requireModule('src/engine');

var SPINE_UUID = 'demo-hero';
var DRAGONBONES_NAME = 'demo-dragon';
var DRAGONBONES_ATLAS = 'demo-dragon-atlas';

function readText(path) {
  var text = jsb.FileUtils.getInstance().getStringFromFile(path);
  if (!text) throw new Error('cannot read ' + path);
  return text;
}

// The Spine hero at node, playing "walk" on a loop; pages: {file name: texture}.
function SpineCharacter(node, pages) {
  var middlewarePages = {};
  Object.keys(pages).forEach(function(name) { middlewarePages[name] = Engine.middlewareTexture(pages[name]); });
  var data = spine.initSkeletonData(SPINE_UUID, readText('assets/spine/hero.json'), readText('assets/spine/hero.atlas'),
                                    middlewarePages, 1);
  if (!data) throw new Error('the Spine skeleton does not load');
  Engine.customAssembler(node);
  var anim = this.animation = new spine.SkeletonAnimation();
  spine.initSkeletonRenderer(anim, SPINE_UUID);
  anim.setEffect(node.stage.material(null));
  anim.bindNodeProxy(node._proxy);
  anim.setAnimation(0, 'walk', true);
  this.node = node;
}

SpineCharacter.prototype.setPaused = function(paused) {
  this.animation.paused(paused);
};

// DragonBoy at node, walking; page: the atlas texture.
function DragonCharacter(node, page) {
  var factory = this.factory = dragonBones.OVFactory.getInstance();
  if (!factory.parseDragonBonesDataByPath(readText('assets/dragonbones/dragon_boy_ske.json'), DRAGONBONES_NAME)) {
    throw new Error('the DragonBones skeleton does not load');
  }
  factory.parseTextureAtlasData(readText('assets/dragonbones/dragon_boy_tex.json'), Engine.middlewareTexture(page),
                                DRAGONBONES_ATLAS);
  Engine.customAssembler(node);
  var display = this.display = factory.buildArmatureDisplay('DragonBoy', DRAGONBONES_NAME, '', DRAGONBONES_ATLAS);
  if (!display) throw new Error('the DragonBones armature cannot be built');
  display.bindNodeProxy(node._proxy);
  display.setEffect(node.stage.material(null));
  factory.add(display.armature());
  display.getAnimation().play('walk', 0);
  this.node = node;
}

DragonCharacter.prototype.jump = function() {
  var animation = this.display.getAnimation();
  animation.play('jump', 3);
  this.jumping = true;
};

// Back to walking once a jump has played.
DragonCharacter.prototype.update = function() {
  var animation = this.display.getAnimation();
  if (this.jumping && animation.isCompleted()) {
    this.jumping = false;
    animation.play('walk', 0);
  }
};

DragonCharacter.prototype.setPaused = function(paused) {
  this.display.getAnimation().timeScale = paused ? 0 : 1;
};

module.exports = {SpineCharacter: SpineCharacter, DragonCharacter: DragonCharacter};

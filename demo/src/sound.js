// The game's sounds through the audio engine: a looping music track from the start,
// and a short effect on events. A sound that cannot play is logged once; the game
// goes on silent. Main thread only.
var MUSIC = 'assets/music.ogg';
var EFFECTS = {click: 'assets/click.ogg'};
var MUSIC_VOLUME = 0.6;

function Sound() {
  this.musicId = -1;
  this.failed = {};
}

Sound.prototype.startMusic = function() {
  this.musicId = jsb.AudioEngine.play2d(MUSIC, true, MUSIC_VOLUME);
  if (this.musicId < 0) this._failed(MUSIC);
  else console.log('demo: music playing');
};

Sound.prototype.play = function(name) {
  var path = EFFECTS[name];
  if (!path) return;
  if (jsb.AudioEngine.play2d(path, false, 1.0) < 0) this._failed(path);
};

Sound.prototype.setPaused = function(paused) {
  if (this.musicId < 0) return;
  if (paused) jsb.AudioEngine.pause(this.musicId);
  else jsb.AudioEngine.resume(this.musicId);
};

Sound.prototype._failed = function(path) {
  if (this.failed[path]) return;
  this.failed[path] = true;
  console.error('demo: cannot play ' + path);
};

module.exports = Sound;

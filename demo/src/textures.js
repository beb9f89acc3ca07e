// Textures from the game's PNG files (decoded off the main thread by loadImage) and
// small ones made from bytes. Main thread only.

// Loads every {name: {path, repeat}} entry; done(textures) once all have arrived,
// failed(message) at the first that cannot be loaded.
function loadAll(stage, list, done, failed) {
  var names = Object.keys(list);
  var textures = {};
  var pending = names.length;
  var stopped = false;
  names.forEach(function(name) {
    var entry = list[name];
    loadImage(entry.path, function(image) {
      if (stopped) return;
      textures[name] = stage.texture(image.width, image.height, image.data, entry.repeat);
      if (--pending === 0) done(textures);
    }, function(message) {
      if (stopped) return;
      stopped = true;
      failed(message);
    });
  });
}

// size x size diagonal stripes of two colours ([r, g, b, a] each), for repeating.
function stripes(stage, size, a, b) {
  var pixels = new Uint8Array(size * size * 4);
  for (var y = 0; y < size; ++y) {
    for (var x = 0; x < size; ++x) {
      pixels.set(((x + y) % size) < size / 2 ? a : b, (y * size + x) * 4);
    }
  }
  return stage.texture(size, size, pixels, true);
}

module.exports = {loadAll: loadAll, stripes: stripes};

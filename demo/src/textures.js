// Textures from the game's PNG files (decoded off the main thread by jsb.loadImage)
// and a plain white one for solid shapes. Main thread only.

function upload(gl, width, height, pixels, repeat) {
  var texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, repeat ? gl.REPEAT : gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, repeat ? gl.REPEAT : gl.CLAMP_TO_EDGE);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  return texture;
}

// Loads every {name: {path, repeat}} entry; done(textures) once all have arrived,
// failed(message) at the first that cannot be loaded.
function loadAll(gl, list, done, failed) {
  var names = Object.keys(list);
  var textures = {};
  var pending = names.length;
  var stopped = false;
  names.forEach(function(name) {
    var entry = list[name];
    loadImage(entry.path, function(image) {
      if (stopped) return;
      textures[name] = {
        texture: upload(gl, image.width, image.height, image.data, entry.repeat),
        width: image.width,
        height: image.height
      };
      if (--pending === 0) done(textures);
    }, function(message) {
      if (stopped) return;
      stopped = true;
      failed(message);
    });
  });
}

function white(gl) {
  return {texture: upload(gl, 1, 1, new Uint8Array([255, 255, 255, 255]), false), width: 1, height: 1};
}

module.exports = {loadAll: loadAll, white: white, upload: upload};

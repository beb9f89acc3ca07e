// First start-up script of the demo game: the small browser-like layer that the game's
// code runs on. The game draws through the engine's renderer (src/engine.js); `canvas`
// gives the window's size, frames arrive through requestAnimationFrame, images
// through loadImage. Main thread only.
(function() {
  'use strict';
  var canvas = {
    width: window.innerWidth || 512,
    height: window.innerHeight || 768
  };
  window.canvas = canvas;

  // Resize handlers of the game run after the canvas knows its new size.
  var resizeListeners = [];
  window.addResizeListener = function(fn) { resizeListeners.push(fn); };
  jsb.onResize = function(event) {
    canvas.width = event.width;
    canvas.height = event.height;
    resizeListeners.forEach(function(fn) { fn(canvas.width, canvas.height); });
  };

  var frameCallbacks = [];
  var nextFrameId = 1;
  window.requestAnimationFrame = function(callback) {
    var id = nextFrameId++;
    frameCallbacks.push({id: id, callback: callback});
    return id;
  };
  window.cancelAnimationFrame = function(id) {
    frameCallbacks = frameCallbacks.filter(function(entry) { return entry.id !== id; });
  };

  function report(error) {
    console.error((error && error.stack) || String(error));
  }

  // The runtime calls gameTick once per frame, then presents it.
  window.gameTick = function(ms) {
    var due = frameCallbacks;
    frameCallbacks = [];
    for (var i = 0; i < due.length; ++i) {
      try {
        due[i].callback(ms);
      } catch (e) {
        report(e);
      }
    }
  };

  // loadImage(path, onload, onerror): onload receives {width, height, data} with the
  // pixels as RGBA rows, top row first; onerror receives a message.
  window.loadImage = function(path, onload, onerror) {
    // A missing file never calls back: tell the game on the next frame instead.
    if (!/^(https?|data):/.test(path) && !jsb.FileUtils.getInstance().fullPathForFilename(path.replace(/^file:\/\//, ''))) {
      requestAnimationFrame(function() { if (onerror) onerror('cannot load ' + path + ': no such file'); });
      return;
    }
    jsb.loadImage(path, function(image) {
      try {
        if (image && image.data && image.width > 0 && image.height > 0) {
          onload(image);
        } else if (onerror) {
          onerror('cannot load ' + path + (image && image.errorMsg ? ': ' + image.errorMsg : ''));
        }
      } catch (e) {
        report(e);
      }
    });
  };
})();

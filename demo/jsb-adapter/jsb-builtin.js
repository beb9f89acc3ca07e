// First start-up script of the demo game: the small browser-like layer that the game's
// code runs on. `canvas.getContext('webgl')` gives a context that batches its calls into
// one command buffer per frame; frames arrive through requestAnimationFrame, images
// through loadImage. Main thread only.
(function() {
  'use strict';
  var constants = requireModule('jsb-adapter/gl-constants');
  var WebGLBatch = requireModule('jsb-adapter/webgl-batch');

  var canvas = {
    width: window.innerWidth || 512,
    height: window.innerHeight || 768,
    getContext: function(kind) {
      if (kind !== 'webgl' && kind !== 'experimental-webgl') return null;
      if (!this._webgl) this._webgl = new WebGLBatch(__gl, constants, this);
      return this._webgl;
    }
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

  // The runtime calls gameTick once per frame, then presents it: the batched calls
  // of the frame are replayed before that.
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
    if (canvas._webgl) canvas._webgl.flushCommands();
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

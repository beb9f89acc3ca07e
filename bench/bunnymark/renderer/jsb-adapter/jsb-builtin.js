// The runtime's side of the renderer bunnymark host: frames from gameTick, the image
// from jsb.loadImage, reports as console lines the harness reads, the read-back frame
// saved with jsb.saveImageData. Main thread only.
(function() {
  'use strict';
  var frameCallbacks = [];
  var config = null;

  function print(kind, fields) {
    var record = {kind: kind};
    for (var key in fields) record[key] = fields[key];
    console.log('BUNNYMARK ' + JSON.stringify(record));
  }

  window.bunnymarkHost = {
    width: window.innerWidth,
    height: window.innerHeight,
    view: null,
    configure: function(options) { config = options; },
    requestFrame: function(callback) { frameCallbacks.push(callback); },
    loadImage: function(path, onload) {
      jsb.loadImage(path, function(image) {
        if (image && image.data) onload(image);
        else print('error', {message: 'cannot load ' + path});
      });
    },
    renderer: function() { return __gl.getParameter(0x1F01) + ' / ' + __gl.getParameter(0x1F02); },
    report: print,
    // The frame just drawn, top row first, alpha made opaque.
    readBack: function() {
      var w = this.width, h = this.height, pixels = new Uint8Array(w * h * 4);
      __gl.readPixels(0, 0, w, h, 0x1908, 0x1401, pixels);
      var rows = new Uint8Array(w * h * 4), stride = w * 4;
      for (var row = 0; row < h; ++row) rows.set(pixels.subarray((h - 1 - row) * stride, (h - row) * stride), row * stride);
      for (var i = 3; i < rows.length; i += 4) rows[i] = 255;
      var saved = jsb.saveImageData(rows, w, h, config.pixelsPath);
      print('pixels', {path: config.pixelsPath, saved: saved});
    },
    quit: function() { close(); }
  };

  window.gameTick = function(ms) {
    var due = frameCallbacks;
    frameCallbacks = [];
    for (var i = 0; i < due.length; ++i) {
      try {
        due[i](ms);
      } catch (e) {
        print('error', {message: String(e && e.stack || e)});
      }
    }
  };
})();

// The runtime's side of the bunnymark host: a WebGL context whose state and draw calls
// are written into one command stream and replayed by a single __gl._flushCommands at
// the end of each frame, plus frames, the image and the reports. Main thread only.
(function() {
  'use strict';

  var STREAM_FLOATS = 4096;  // a full stream is replayed early and reused
  // Calls the stream carries: opcode, then the kinds of the arguments
  // (n number, b boolean, o WebGL object by its _id, l uniform location, -1 for none).
  var STREAMED = {
    activeTexture: [0, 'n'], bindBuffer: [3, 'no'], bindTexture: [6, 'no'], blendFunc: [10, 'nn'],
    clear: [14, 'n'], clearColor: [15, 'nnnn'], disable: [36, 'n'], drawArrays: [38, 'nnn'],
    enable: [40, 'n'], enableVertexAttribArray: [41, 'n'], texParameteri: [65, 'nnn'], uniform1i: [69, 'ln'],
    uniform2f: [71, 'lnn'], useProgram: [86, 'o'], vertexAttribPointer: [96, 'nnnbnn'], viewport: [97, 'nnnn']
  };

  function StreamedContext(native) {
    this._native = native;
    this._stream = new Float32Array(STREAM_FLOATS);
    this._length = 0;
    var self = this;
    // Every other call goes straight to __gl, after what is pending, so GL keeps the order.
    Object.getOwnPropertyNames(native).forEach(function(name) {
      if (typeof native[name] !== 'function' || name.charAt(0) === '_' || STREAMED.hasOwnProperty(name)) return;
      self[name] = function() {
        self.flushCommands();
        return native[name].apply(native, arguments);
      };
    });
  }

  StreamedContext.prototype.flushCommands = function() {
    if (this._length === 0) return;
    var n = this._length;
    this._length = 0;
    this._native._flushCommands(n, this._stream, 0);
  };

  Object.keys(STREAMED).forEach(function(name) {
    var op = STREAMED[name][0], kinds = STREAMED[name][1];
    StreamedContext.prototype[name] = function() {
      if (this._length + kinds.length + 1 > STREAM_FLOATS) this.flushCommands();
      var s = this._stream, at = this._length;
      s[at] = op;
      for (var i = 0; i < kinds.length; ++i) {
        var v = arguments[i], kind = kinds.charAt(i);
        s[at + 1 + i] = kind === 'o' ? (v ? v._id : 0) : kind === 'l' ? (v === null ? -1 : v) : +v;
      }
      this._length = at + kinds.length + 1;
    };
  });

  var frameCallbacks = [];
  var context = new StreamedContext(__gl);
  var config = null;

  function print(kind, fields) {
    var record = {kind: kind};
    for (var key in fields) record[key] = fields[key];
    console.log('BUNNYMARK ' + JSON.stringify(record));
  }

  window.bunnymarkHost = {
    gl: context,
    width: window.innerWidth,
    height: window.innerHeight,
    configure: function(options) { config = options; },
    requestFrame: function(callback) { frameCallbacks.push(callback); },
    loadImage: function(path, onload) {
      jsb.loadImage(path, function(image) {
        if (image && image.data) onload(image);
        else print('error', {message: 'cannot load ' + path});
      });
    },
    // Rows arrive top row first as RGBA: the runtime takes them as they are.
    uploadImage: function(gl, target, image) {
      gl.texImage2D(target, 0, 0x1908, image.width, image.height, 0, 0x1908, 0x1401, image.data, 0);
    },
    renderer: function(gl) { return gl.getParameter(0x1F01) + ' / ' + gl.getParameter(0x1F02); },
    report: print,
    savePixels: function(rgba, width, height) {
      var saved = jsb.saveImageData(rgba, width, height, config.pixelsPath);
      print('pixels', {path: config.pixelsPath, saved: saved});
    },
    quit: function() { close(); }
  };

  // One frame: the scene's callbacks, then its stream in one replay before the swap.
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
    context.flushCommands();
  };
})();

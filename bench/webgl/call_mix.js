// The WebGL call mix of the benchmarks: calls that do not draw (program, texture
// unit, binds, uniforms of five kinds, blend and depth state, viewport), 16 to a
// round. The runtime's benchmark and the browser page run the same functions.
var MIX_CALLS_PER_ROUND = 16;
var MIX_FLOATS_PER_ROUND = 66;
var K = {
  ARRAY_BUFFER: 0x8892, TEXTURE_2D: 0x0DE1, TEXTURE0: 0x84C0, BLEND: 0x0BE2, SRC_ALPHA: 0x0302,
  ONE_MINUS_SRC_ALPHA: 0x0303, LEQUAL: 0x0203, VERTEX_SHADER: 0x8B31, FRAGMENT_SHADER: 0x8B30,
  STATIC_DRAW: 0x88E4, RGBA: 0x1908, UNSIGNED_BYTE: 0x1401, LINK_STATUS: 0x8B82,
};

function setupMix(gl) {
  function shader(type, source) {
    var s = gl.createShader(type);
    gl.shaderSource(s, source);
    gl.compileShader(s);
    return s;
  }
  var prog = gl.createProgram();
  gl.attachShader(prog, shader(K.VERTEX_SHADER,
    'attribute vec4 a_pos; uniform mat4 u_m; uniform vec2 u_v2;\n' +
    'void main() { gl_Position = u_m * a_pos + vec4(u_v2, 0.0, 0.0); }'));
  gl.attachShader(prog, shader(K.FRAGMENT_SHADER,
    'precision mediump float; uniform float u_f; uniform vec4 u_v4; uniform sampler2D u_tex;\n' +
    'void main() { gl_FragColor = u_v4 * u_f + texture2D(u_tex, vec2(0.5)); }'));
  gl.linkProgram(prog);
  if (!gl.getProgramParameter(prog, K.LINK_STATUS)) throw new Error('link: ' + gl.getProgramInfoLog(prog));
  var R = {prog: prog, mat: new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])};
  R.lf = gl.getUniformLocation(prog, 'u_f');
  R.l2 = gl.getUniformLocation(prog, 'u_v2');
  R.l4 = gl.getUniformLocation(prog, 'u_v4');
  R.lt = gl.getUniformLocation(prog, 'u_tex');
  R.lm = gl.getUniformLocation(prog, 'u_m');
  ['bufA', 'bufB'].forEach(function(name) {
    R[name] = gl.createBuffer();
    gl.bindBuffer(K.ARRAY_BUFFER, R[name]);
    gl.bufferData(K.ARRAY_BUFFER, new Float32Array(64), K.STATIC_DRAW);
  });
  ['texA', 'texB'].forEach(function(name) {
    R[name] = gl.createTexture();
    gl.bindTexture(K.TEXTURE_2D, R[name]);
    gl.texImage2D(K.TEXTURE_2D, 0, K.RGBA, 1, 1, 0, K.RGBA, K.UNSIGNED_BYTE, new Uint8Array([1, 2, 3, 4]), 0);
  });
  return R;
}

function runMix(gl, R, rounds) {
  for (var i = 0; i < rounds; ++i) {
    gl.useProgram(R.prog);
    gl.activeTexture(K.TEXTURE0);
    gl.bindTexture(K.TEXTURE_2D, R.texA);
    gl.bindBuffer(K.ARRAY_BUFFER, R.bufA);
    gl.uniform1f(R.lf, i);
    gl.uniform2f(R.l2, 1, 2);
    gl.uniform4f(R.l4, 1, 2, 3, 4);
    gl.uniform1i(R.lt, 0);
    gl.uniformMatrix4fv(R.lm, false, R.mat);
    gl.enable(K.BLEND);
    gl.blendFunc(K.SRC_ALPHA, K.ONE_MINUS_SRC_ALPHA);
    gl.bindBuffer(K.ARRAY_BUFFER, R.bufB);
    gl.bindTexture(K.TEXTURE_2D, R.texB);
    gl.disable(K.BLEND);
    gl.viewport(0, 0, 64, 64);
    gl.depthFunc(K.LEQUAL);
  }
}

// The same rounds as the command stream of __gl._flushCommands; returns its length.
function encodeMix(R, rounds, s) {
  var n = 0;
  for (var i = 0; i < rounds; ++i) {
    s[n++] = 86; s[n++] = R.prog._id;
    s[n++] = 0; s[n++] = K.TEXTURE0;
    s[n++] = 6; s[n++] = K.TEXTURE_2D; s[n++] = R.texA._id;
    s[n++] = 3; s[n++] = K.ARRAY_BUFFER; s[n++] = R.bufA._id;
    s[n++] = 67; s[n++] = R.lf; s[n++] = i;
    s[n++] = 71; s[n++] = R.l2; s[n++] = 1; s[n++] = 2;
    s[n++] = 79; s[n++] = R.l4; s[n++] = 1; s[n++] = 2; s[n++] = 3; s[n++] = 4;
    s[n++] = 69; s[n++] = R.lt; s[n++] = 0;
    s[n++] = 85; s[n++] = R.lm; s[n++] = 0; s[n++] = 16;
    for (var j = 0; j < 16; ++j) s[n++] = R.mat[j];
    s[n++] = 40; s[n++] = K.BLEND;
    s[n++] = 10; s[n++] = K.SRC_ALPHA; s[n++] = K.ONE_MINUS_SRC_ALPHA;
    s[n++] = 3; s[n++] = K.ARRAY_BUFFER; s[n++] = R.bufB._id;
    s[n++] = 6; s[n++] = K.TEXTURE_2D; s[n++] = R.texB._id;
    s[n++] = 36; s[n++] = K.BLEND;
    s[n++] = 97; s[n++] = 0; s[n++] = 0; s[n++] = 64; s[n++] = 64;
    s[n++] = 32; s[n++] = K.LEQUAL;
  }
  return n;
}

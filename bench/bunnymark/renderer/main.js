// Starts the renderer bunnymark in the runtime with the options the harness wrote beside
// it: every bunny is a node in node memory with a simple sprite assembler, and each
// frame is one pass of the render flow. Main thread only.
var options = requireModule('bench-config');
requireModule('search');
var SpriteMark = requireModule('sprites');
var NodeView = requireModule('node-view');
var host = window.bunnymarkHost;
host.configure(options);
host.view = new NodeView(host.width, host.height);
new SpriteMark(host, options).start();

// Starts the bunnymark in the runtime with the options the harness wrote beside it.
// Main thread only.
var options = requireModule('bench-config');
requireModule('search');
var Bunnymark = requireModule('scene');
window.bunnymarkHost.configure(options);
new Bunnymark(window.bunnymarkHost, options).start();

// The largest-count search both bunnymark scenes (scene.js, sprites.js) run in their
// 'search' mode, loaded before either by every host. Main thread only.
(function(root) {
  'use strict';

  // Largest count whose frame rate stays at or above the threshold: doubling until a
  // probe misses it, then halving the bracket. A scene's method: it needs `options`,
  // `count`, `host`, `step()`, `draw()` and `setCount(n)`.
  function tickSearch(now) {
    var o = this.options;
    var s = this.search || (this.search = {low: 0, high: 0, probes: 0, phase: 'warm', since: now, frames: 0});
    this.step();
    this.draw();
    if (s.phase === 'warm') {
      if (now - s.since >= o.warmupMs) {
        s.phase = 'measure';
        s.since = now;
        s.frames = 0;
      }
      return true;
    }
    s.frames++;
    if (now - s.since < o.probeMs) return true;
    var fps = s.frames * 1000 / (now - s.since);
    var held = fps >= o.threshold;
    s.probes++;
    this.host.report('probe', {count: this.count, fps: fps, held: held});
    if (held) s.low = this.count; else s.high = this.count;
    var next;
    if (!s.high) next = this.count * 2;
    else if (!s.low) next = Math.floor(this.count / 2);
    else next = Math.floor((s.low + s.high) / 2);
    var settled = s.high && s.low && s.high - s.low <= Math.max(100, s.low * o.precision);
    if (settled || next < 100 || s.probes >= o.maxProbes) {
      this.host.report('search', {count: s.low, probes: s.probes});
      return false;
    }
    this.setCount(next);
    s.phase = 'warm';
    s.since = now;
    return true;
  }

  root.bunnymarkTickSearch = tickSearch;
  if (typeof module !== 'undefined' && module.exports) module.exports = tickSearch;
})(typeof window !== 'undefined' ? window : this);

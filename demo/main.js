// Second start-up script of the demo game.
var frames = 0;
function gameTick(ms) {
    frames++;
    if (frames % 60 === 0) console.log('demo: ' + frames + ' frames, ' + Math.round(ms) + ' ms');
}

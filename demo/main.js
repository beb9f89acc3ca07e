// Second start-up script of the demo game: its code lives in modules under src/.
var Game = requireModule('src/game');
new Game().start();

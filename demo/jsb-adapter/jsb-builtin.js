// First start-up script of the demo game.
console.log('demo: adapter loaded');

// A Node Socket.IO client of either generation (socket.io-client 0.9.16 or 1.7.4, the
// versions the servers of this folder bring), the reference of the Socket.IO benchmark:
// `node client.js --protocol 0.9|1 URL`. Prints {"ready": true} once connected; each line
// "run N SIZE" on standard input makes N round trips, one after another, of an "echo"
// event carrying SIZE characters, then prints "seconds: T". Ends when its input closes.
'use strict';
const readline = require('readline');

const protocol = process.argv[process.argv.indexOf('--protocol') + 1];
const url = process.argv[process.argv.length - 1];
const socket = protocol === '0.9'
    ? require('socket.io-client').connect(url, {transports: ['websocket'], 'force new connection': true})
    : require('socket.io-v1/node_modules/socket.io-client')(url, {transports: ['websocket'], forceNew: true});

function run(count, size) {
    const payload = 'a'.repeat(size);
    const started = process.hrtime.bigint();
    let left = count;
    function next() {
        if (left-- === 0) {
            socket.removeListener('echo', next);
            const seconds = Number(process.hrtime.bigint() - started) / 1e9;
            process.stdout.write('seconds: ' + seconds + '\n');
            return;
        }
        socket.emit('echo', payload);
    }
    socket.on('echo', next);
    next();
}

socket.once('connect', function () {
    process.stdout.write(JSON.stringify({ready: true}) + '\n');
});
const input = readline.createInterface({input: process.stdin});
input.on('line', function (line) {
    const words = line.trim().split(/\s+/);
    if (words[0] === 'run') run(Number(words[1]), Number(words[2]));
});
input.on('close', function () { process.exit(0); });

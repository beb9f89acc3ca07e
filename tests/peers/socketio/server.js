// A Socket.IO server of either protocol generation for the runtime's tests, on 127.0.0.1
// and a free port:
//   node server.js --protocol 0.9|1|2 [--ping-interval MS] [--ping-timeout MS] [--tls CERT KEY]
//                  [--refuse-handshakes N]
// --ping-interval is what the server announces (1.x pingInterval; 0.9 heartbeat timeout, in
// whole seconds); 0 announces none (0.9: heartbeats off, an empty field). --ping-timeout is
// how long a silent client is kept past that (the interval when not given): a client
// silent for the interval and the time-out is dropped, in both generations.
// --refuse-handshakes answers the first N handshakes (the HTTP request before the
// transport) with 503, reporting {"event": "refused handshake"} for each.
// Prints {"port": N}, then one JSON line per thing it sees on the namespaces "/" and
// "/chat": connections, every event the game sends (name, arguments, whether it asked for
// an acknowledgement), each heartbeat the game sends, disconnections with their reason.
// What it answers:
//   echo (data)   -> "echo" with the same arguments
//   "lone \uD800" -> the same event back (a name with a lone surrogate)
//   hello         -> "hi" without data
//   message (send)-> the same text back as a message (0.9: also as "json" when it parses)
//   kick          -> the server disconnects the game from that namespace
// Standard input takes JSON lines {"emit": NAME, "nsp": NSP, "args": [...], "ack": BOOL,
// "binary": BOOL}: the server emits them to the game, with "ack" asking the game to
// acknowledge (an "acked" line when it does) and "binary" sending each string argument as
// bytes (a binary event). Protocol 2 is a generation the runtime does not speak (2.5.0). `--quiet` prints only the port line (for benchmarks). The
// server ends when its standard input closes.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const readline = require('readline');

function option(name, fallback) {
    const i = process.argv.indexOf(name);
    return i >= 0 ? process.argv[i + 1] : fallback;
}

const protocol = option('--protocol', '1');
const pingMs = Number(option('--ping-interval', '2000'));
const pingTimeoutMs = Number(option('--ping-timeout', String(pingMs)));
const tlsAt = process.argv.indexOf('--tls');
const quiet = process.argv.indexOf('--quiet') >= 0;
let refuseHandshakes = Number(option('--refuse-handshakes', '0'));
const NAMESPACES = ['/', '/chat'];
const LONE = 'lone \uD800';
const EVENTS = ['echo', 'hello', 'kick', 'evt', 'quit', LONE];

function say(record) {
    if (!quiet || record.port) process.stdout.write(JSON.stringify(record) + '\n');
}

const server = tlsAt >= 0
    ? https.createServer({cert: fs.readFileSync(process.argv[tlsAt + 1]), key: fs.readFileSync(process.argv[tlsAt + 2])})
    : http.createServer();

const sockets = {};  // namespace -> the game's socket there

function watch(nsp, socket) {
    sockets[nsp] = socket;
    say({event: 'connection', nsp: nsp});
    // 1.x: the connection's pings, once (the namespaces share it); 0.9: see below.
    if (protocol !== '0.9' && nsp === '/') socket.conn.on('heartbeat', function () { say({event: 'heartbeat'}); });
    EVENTS.forEach(function (name) {
        socket.on(name, function () {
            const args = Array.prototype.slice.call(arguments);
            const ack = args.length > 0 && typeof args[args.length - 1] === 'function';
            if (ack) args.pop();
            say({event: 'event', nsp: nsp, name: name, args: args, ack: ack});
            if (name === 'echo' || name === LONE) socket.emit.apply(socket, [name].concat(args));
            if (name === 'hello') socket.emit('hi');
            if (name === 'kick') socket.disconnect();
        });
    });
    socket.on('message', function (text) {
        say({event: 'message', nsp: nsp, data: text});
        socket.send(text);
        if (protocol === '0.9') {
            try { socket.json.send(JSON.parse(text)); } catch (e) { /* not JSON: no json answer */ }
        }
    });
    socket.on('disconnect', function (reason) { say({event: 'disconnect', nsp: nsp, reason: String(reason)}); });
}

let io;
if (protocol === '0.9') {
    // 0.9 predates process.EventEmitter's removal.
    process.EventEmitter = require('events').EventEmitter;
    io = require('socket.io-v09').listen(server, {log: false});
    io.set('transports', ['websocket']);
    if (pingMs === 0) {
        io.set('heartbeats', false);
    } else {
        // The client beats at 0.9 x the announced timeout; the server beats on its own.
        io.set('heartbeat timeout', Math.max(1, Math.round(pingMs / 1000)));
        io.set('heartbeat interval', Math.max(1, Math.round(pingMs / 1000)));
    }
    io.set('close timeout', 5);
    const Transport = require('socket.io-v09/lib/transport');
    // 0.9 drops a client that does not answer its heartbeat within the announced value;
    // this one waits --ping-timeout instead, as 1.x does.
    Transport.prototype.setHeartbeatTimeout = function () {
        if (this.heartbeatTimeout || !this.manager.enabled('heartbeats')) return;
        const transport = this;
        this.heartbeatTimeout = setTimeout(function () {
            transport.heartbeatTimeout = null;
            transport.end('heartbeat timeout');
        }, pingTimeoutMs);
    };
    const onMessage = Transport.prototype.onMessage;
    Transport.prototype.onMessage = function (packet) {
        if (packet.type === 'heartbeat') say({event: 'heartbeat'});
        return onMessage.apply(this, arguments);
    };
} else {
    io = require(protocol === '2' ? 'socket.io-v2' : 'socket.io-v1')(server, {pingInterval: pingMs, pingTimeout: pingTimeoutMs,
                                          transports: ['polling', 'websocket']});
    // engine.io takes an option of 0 for "not given": set on the engine, 0 is announced.
    io.engine.pingInterval = pingMs;
}
NAMESPACES.forEach(function (nsp) {
    // 0.9 names its main namespace with the empty string.
    const name = protocol === '0.9' && nsp === '/' ? '' : nsp;
    io.of(name).on('connection', function (socket) { watch(nsp, socket); });
});

if (refuseHandshakes > 0) {
    // In front of the server's own handlers: both generations answer the handshake there.
    const handlers = server.listeners('request');
    server.removeAllListeners('request');
    server.on('request', function (request, response) {
        if (refuseHandshakes > 0 && request.url.indexOf('/socket.io/1/') === 0) {
            refuseHandshakes--;
            say({event: 'refused handshake'});
            response.writeHead(503, {'Content-Type': 'text/plain'});
            response.end('not now');
            return;
        }
        handlers.forEach(function (handler) { handler.call(server, request, response); });
    });
}

server.listen(0, '127.0.0.1', function () { say({port: server.address().port}); });

const input = readline.createInterface({input: process.stdin});
input.on('line', function (line) {
    if (!line.trim()) return;
    const order = JSON.parse(line);
    const socket = sockets[order.nsp || '/'];
    if (!socket) return say({event: 'refused', order: order});
    const args = [order.emit].concat((order.args || []).map(function (arg) {
        return order.binary && typeof arg === 'string' ? Buffer.from(arg) : arg;
    }));
    if (order.ack) {
        args.push(function () { say({event: 'acked', order: order, args: Array.prototype.slice.call(arguments)}); });
    }
    socket.emit.apply(socket, args);
    say({event: 'sent', order: order});
});
input.on('close', function () { process.exit(0); });

#!/usr/bin/env node
// A WebSocket server on 127.0.0.1 built on the `ws` package, for the runtime's tests and
// benchmarks. Prints {"port": N} first, then one JSON line per event it sees (open,
// message, close). Echoes every message with its type, except the text commands below.
// Stops when its standard input closes (its parent is gone) or after --lifetime seconds.
//
//   node server.js [--deflate] [--tls CERT KEY] [--lifetime S]
//
// Text commands: "cmd:fragments" (answers "frag-mented" in three fragments),
// "cmd:close CODE REASON" (the server closes), "cmd:terminate" (the connection drops
// without a close frame), "cmd:big N" (answers N binary bytes), "cmd:flood N" (answers
// N text messages, one per millisecond).
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');

const args = process.argv.slice(2);
let deflate = false;
let tls = null;
let lifetime = 600;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--deflate') deflate = true;
  else if (args[i] === '--tls') { tls = { cert: fs.readFileSync(args[i + 1]), key: fs.readFileSync(args[i + 2]) }; i += 2; }
  else if (args[i] === '--lifetime') { lifetime = Number(args[i + 1]); i += 1; }
}

function report(event) { process.stdout.write(JSON.stringify(event) + '\n'); }

const server = tls ? https.createServer(tls) : http.createServer();
const wss = new WebSocketServer({
  server,
  // Every message compressed when the extension is on, so its use shows.
  perMessageDeflate: deflate ? { threshold: 0 } : false,
  maxPayload: 256 * 1024 * 1024,
  handleProtocols: (protocols) => (protocols.has('superchat') ? 'superchat' : (protocols.values().next().value || false)),
});

let nextId = 1;
wss.on('connection', (ws, request) => {
  const id = nextId++;
  report({ event: 'open', id, path: request.url, protocol: ws.protocol, extensions: ws.extensions,
           offered: request.headers['sec-websocket-extensions'] || '', origin: request.headers.origin || '',
           host: request.headers.host || '' });
  ws.on('message', (data, isBinary) => {
    const bytes = Buffer.isBuffer(data) ? data : Buffer.concat(data);
    report({ event: 'message', id, binary: isBinary, length: bytes.length,
             sha256: crypto.createHash('sha256').update(bytes).digest('hex') });
    const text = isBinary ? '' : bytes.toString('utf8');
    if (!isBinary && text.startsWith('cmd:')) {
      const [command, ...rest] = text.slice(4).split(' ');
      if (command === 'fragments') {
        ws.send('frag-', { fin: false });
        ws.send('ment', { fin: false });
        ws.send('ed', { fin: true });
      } else if (command === 'close') {
        ws.close(Number(rest[0]), rest.slice(1).join(' '));
      } else if (command === 'terminate') {
        ws.terminate();
      } else if (command === 'big') {
        ws.send(Buffer.alloc(Number(rest[0]), 0x5a), { binary: true });
      } else if (command === 'flood') {
        let left = Number(rest[0]);
        let n = 0;
        const timer = setInterval(() => {
          if (left-- <= 0 || ws.readyState !== ws.OPEN) { clearInterval(timer); return; }
          ws.send('flood ' + n++);
        }, 1);
      }
      return;
    }
    ws.send(bytes, { binary: isBinary });
  });
  ws.on('close', (code, reason) => report({ event: 'close', id, code, reason: reason.toString('utf8') }));
  ws.on('error', (error) => report({ event: 'error', id, message: String(error.message) }));
});

server.listen(0, '127.0.0.1', () => report({ port: server.address().port }));

function stop() { process.exit(0); }
process.stdin.on('end', stop);
process.stdin.on('close', stop);
process.stdin.resume();
setTimeout(stop, lifetime * 1000).unref();

#!/usr/bin/env node
// A reference WebSocket client on the `ws` package for the benchmarks: connects to the
// url given, then for each line "run COUNT SIZE" on standard input makes COUNT echo
// round trips of SIZE-byte binary messages one after another and prints
// {"seconds": S} (time of the round trips only); for each line "connect COUNT" opens COUNT
// new connections to the same url one after another, each closed before the next, and
// prints {"seconds": S} (from each constructor call to its open event, summed). Ends
// when standard input closes.
//
//   node client.js URL
'use strict';

const readline = require('readline');
const WebSocket = require('ws');

const ws = new WebSocket(process.argv[2], { perMessageDeflate: false });
let pending = null;
ws.on('message', () => { if (pending) pending(); });

function roundTrips(count, size) {
  const payload = Buffer.alloc(size, 0x61);
  return new Promise((resolve) => {
    let left = count;
    const start = process.hrtime.bigint();
    pending = () => {
      if (--left <= 0) {
        pending = null;
        resolve(Number(process.hrtime.bigint() - start) / 1e9);
      } else {
        ws.send(payload);
      }
    };
    ws.send(payload);
  });
}

function connects(count) {
  return new Promise((resolve) => {
    let left = count;
    let total = 0n;
    const next = () => {
      const start = process.hrtime.bigint();
      const socket = new WebSocket(process.argv[2]);
      socket.on('open', () => {
        total += process.hrtime.bigint() - start;
        socket.close();
      });
      socket.on('close', () => {
        if (--left <= 0) resolve(Number(total) / 1e9);
        else next();
      });
    };
    next();
  });
}

ws.on('open', () => {
  process.stdout.write(JSON.stringify({ ready: true }) + '\n');
  const lines = readline.createInterface({ input: process.stdin });
  let queue = Promise.resolve();
  lines.on('line', (line) => {
    const [command, count, size] = line.trim().split(' ');
    if (command !== 'run' && command !== 'connect') return;
    const work = command === 'run' ? () => roundTrips(Number(count), Number(size)) : () => connects(Number(count));
    queue = queue.then(work)
      .then((seconds) => process.stdout.write(JSON.stringify({ seconds }) + '\n'));
  });
  lines.on('close', () => queue.then(() => process.exit(0)));
});
ws.on('error', (error) => { process.stderr.write(String(error.message) + '\n'); process.exit(1); });

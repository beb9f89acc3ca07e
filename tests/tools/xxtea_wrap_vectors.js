// One-off generator of enciphered byte buffers (data words plus length word) made
// by the xxtea-node package, an implementation independent of ours:
//   npm install xxtea-node && node xxtea_wrap_vectors.js > wrap.txt
// It returns empty data unchanged, so lengths start at 1.
'use strict';
const xxtea = require('xxtea-node');

let state = 0x2545F491;  // xorshift32, fixed seed
function next() {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    return state;
}
function bytes(n) {
    const b = Buffer.alloc(n);
    for (let i = 0; i < n; i++) b[i] = next() & 0xff;
    return b;
}
const hex = (b) => (b.length ? Buffer.from(b).toString('hex') : '-');

console.log('# xxtea-node ' + require('xxtea-node/package.json').version + ', xorshift32 seed 0x2545f491');
const dataLengths = [1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 16, 17, 31, 32, 33, 63, 64, 65, 100, 203, 1000, 4097];
const keyLengths = [0, 1, 5, 15, 16, 17, 20];
let i = 0;
for (const n of dataLengths) {
    const key = bytes(keyLengths[i++ % keyLengths.length]);
    const data = bytes(n);
    console.log('wrap ' + hex(key) + ' ' + hex(data) + ' ' + hex(xxtea.encrypt(data, key)));
}
const texts = [['Hello World! \u4f60\u597d\uff0c\u4e2d\u56fd\ud83c\udde8\ud83c\uddf3\uff01', '1234567890'],
               ['var a = 1;\n', '3f2a9c1e-7b4d-5a'], ['x', 'a key longer than sixteen bytes']];
for (const [text, key] of texts) {
    console.log('wrap ' + hex(Buffer.from(key)) + ' ' + hex(Buffer.from(text)) + ' ' +
                hex(xxtea.encrypt(Buffer.from(text), Buffer.from(key))));
}

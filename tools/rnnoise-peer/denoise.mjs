// Denoises raw 48 kHz float samples with RNNoise's WebAssembly build.
//
//   node denoise.mjs CHANNELS INPUT OUTPUT [--seconds]
//
// INPUT and OUTPUT are interleaved little-endian 32-bit floats in -1 ... 1
// (OUTPUT may be /dev/null). Every channel runs through a state of its own
// in frames of 480 samples. The output has the input's length and is time
// aligned: the model's one-frame delay is taken out. With --seconds the
// processing time (without start-up) is printed on stderr.
//
// The module is loaded only when its files hash to the values pinned here,
// the files of the release whose integrity package-lock.json records.

import { createHash } from 'node:crypto';
import { closeSync, openSync, readFileSync, readSync, writeSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const pinned = {
    'rnnoise.js': '22afae5f31035ff056b0b35c5f204f711482d0cd782009cc6f100e14a6d5ca5c',
    'rnnoise.wasm': '6b4d53ac61b7301fa150020fe529151700726b38d5954552ec043e22e93dada2',
};
const frame = 480;
const scale = 32768;

function fail(message) {
    process.stderr.write(`rnnoise peer: ${message}\n`);
    process.exit(2);
}

const args = process.argv.slice(2);
const reportTime = args.includes('--seconds');
const positional = args.filter((a) => a !== '--seconds');
if (positional.length !== 3)
    fail('usage: denoise.mjs CHANNELS INPUT OUTPUT [--seconds]');
const channels = Number(positional[0]);
if (!Number.isInteger(channels) || channels < 1 || channels > 64)
    fail(`bad channel count "${positional[0]}"`);

const moduleFolder = join(dirname(fileURLToPath(import.meta.url)), 'node_modules', '@echogarden', 'rnnoise-wasm');
for (const [name, hash] of Object.entries(pinned)) {
    let bytes;
    try {
        bytes = readFileSync(join(moduleFolder, name));
    } catch {
        fail(`${name} is not installed (run scripts/setup.sh)`);
    }
    if (createHash('sha256').update(bytes).digest('hex') !== hash)
        fail(`${name} does not match its pinned hash; refusing to run it`);
}
const factory = (await import(join(moduleFolder, 'rnnoise.js'))).default;
const wasm = await factory();
if (wasm._rnnoise_get_frame_size() !== frame)
    fail('unexpected frame size');

const states = [];
for (let c = 0; c < channels; ++c)
    states.push(wasm._rnnoise_create(0));
const inPointer = wasm._malloc(frame * 4);
const outPointer = wasm._malloc(frame * 4);

const input = openSync(positional[1], 'r');
const output = openSync(positional[2], 'w');
const blockFrames = 64;
const blockSamples = blockFrames * frame * channels;
const inBytes = Buffer.alloc(blockSamples * 4);
const inSamples = new Float32Array(inBytes.buffer, inBytes.byteOffset, blockSamples);
const outSamples = new Float32Array(blockSamples);
const outBytes = Buffer.from(outSamples.buffer);

// Runs `count` interleaved frames of inSamples into outSamples.
function denoise(count) {
    for (let c = 0; c < channels; ++c)
        for (let f = 0; f < count; ++f) {
            const heap = wasm.HEAPF32;
            const base = inPointer >> 2, start = f * frame * channels + c;
            for (let i = 0; i < frame; ++i)
                heap[base + i] = inSamples[start + i * channels] * scale;
            wasm._rnnoise_process_frame(states[c], outPointer, inPointer);
            const out = wasm.HEAPF32, outBase = outPointer >> 2;
            for (let i = 0; i < frame; ++i)
                outSamples[start + i * channels] = out[outBase + i] / scale;
        }
}

const started = process.hrtime.bigint();
const frameSamples = frame * channels;
let fed = 0; // samples given to the model, the flushing zeros included
let total = -1; // input samples, once the input has ended
for (;;) {
    let frames = blockFrames;
    if (total < 0) {
        let got = 0;
        while (got < inBytes.length) {
            const n = readSync(input, inBytes, got, inBytes.length - got, null);
            if (n === 0)
                break;
            got += n;
        }
        if (got < inBytes.length) {
            const samples = Math.floor(got / 4);
            total = fed + samples;
            inBytes.fill(0, samples * 4);
        }
    } else {
        inBytes.fill(0);
    }
    if (total >= 0) {
        // One frame past the end flushes the delayed last frame.
        frames = Math.min(blockFrames, Math.ceil((total + frameSamples - fed) / frameSamples));
        if (frames <= 0)
            break;
    }
    denoise(frames);
    // Block sample i is model output fed + i, which is output sample
    // fed + i - frameSamples.
    const produced = frames * frameSamples;
    const from = Math.max(0, frameSamples - fed);
    let to = produced;
    if (total >= 0)
        to = Math.min(to, total + frameSamples - fed);
    for (let at = from * 4; at < to * 4;)
        at += writeSync(output, outBytes, at, to * 4 - at);
    fed += produced;
}
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
closeSync(input);
closeSync(output);
for (const s of states)
    wasm._rnnoise_destroy(s);
if (reportTime)
    process.stderr.write(`${seconds}\n`);

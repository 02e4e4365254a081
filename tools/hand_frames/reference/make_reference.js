// Runs the hand models on the inputs make_hand_inputs wrote, with TFLite's own runtime compiled
// to WebAssembly (the @tensorflow/tfjs-tflite package, single-threaded SIMD build), and writes
// the outputs the tests compare our runner with.
//
// usage: node make_reference.js MODEL_DIR INPUT_DIR OUTPUT_JSON
//
// The package's loader expects a browser page; under Node its WebAssembly module is loaded
// here directly from the package's own files, as a web worker would.
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const crypto = require('crypto');

const [modelDir, inputDir, outputFile] = process.argv.slice(2);
if (!outputFile) {
  console.error('usage: node make_reference.js MODEL_DIR INPUT_DIR OUTPUT_JSON');
  process.exit(2);
}

const wasmDir = path.join(path.dirname(require.resolve('@tensorflow/tfjs-tflite/package.json')), 'wasm');
const RUNTIME_VARIANT = 'tflite_web_api_cc_simd';
globalThis.self = globalThis;
globalThis.location = { origin: 'file://', href: 'file://' + wasmDir + '/' };
globalThis.importScripts = () => {
  const script = path.join(wasmDir, RUNTIME_VARIANT + '.js');
  vm.runInThisContext(fs.readFileSync(script, 'utf8'), { filename: script });
  const factory = globalThis.tflite_web_api_ModuleFactory;
  const wasmBinary = fs.readFileSync(path.join(wasmDir, RUNTIME_VARIANT + '.wasm'));
  globalThis.tflite_web_api_ModuleFactory = (options) => factory({ ...options, wasmBinary });
};

const tf = require('@tensorflow/tfjs-core');
require('@tensorflow/tfjs-backend-cpu');
const tflite = require('@tensorflow/tfjs-tflite');

const PALM_TOP_ANCHORS = 12;

function round(x) { return Number(x.toPrecision(6)); }

function sha256(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

async function loadModel(file) {
  const bytes = fs.readFileSync(file);
  return tflite.loadTFLiteModel(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length),
                                { numThreads: 1 });
}

function readInput(file, side) {
  const bytes = fs.readFileSync(file);
  const data = new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
  if (data.length !== side * side * 3) throw new Error(file + ' has the wrong size');
  return data;
}

function palmOutputs(outputs) {
  const boxes = Array.from(outputs['Identity'].dataSync());
  const scores = Array.from(outputs['Identity_1'].dataSync());
  const best = scores.map((s, i) => [s, i]).sort((a, b) => b[0] - a[0]).slice(0, PALM_TOP_ANCHORS);
  return {
    scores: scores.map(round),
    boxes: best.map(([, i]) => ({ anchor: i, values: boxes.slice(i * 18, i * 18 + 18).map(round) })),
  };
}

function landmarkOutputs(outputs) {
  return {
    landmarks: Array.from(outputs['Identity'].dataSync()).map(round),
    presence: round(outputs['Identity_1'].dataSync()[0]),
    handedness: round(outputs['Identity_2'].dataSync()[0]),
  };
}

(async () => {
  tflite.setWasmPath(wasmDir + '/');
  const files = { palm: 'palm_detection_full.tflite', landmark: 'hand_landmark_full.tflite' };
  const models = {
    palm: await loadModel(path.join(modelDir, files.palm)),
    landmark: await loadModel(path.join(modelDir, files.landmark)),
  };
  const manifest = JSON.parse(fs.readFileSync(path.join(inputDir, 'manifest.json'), 'utf8'));
  const cases = [];
  for (const c of manifest) {
    const input = readInput(path.join(inputDir, c.file), c.side);
    const tensor = tf.tensor(input, [1, c.side, c.side, 3], 'float32');
    const outputs = models[c.model].predict(tensor);
    const values = c.model === 'palm' ? palmOutputs(outputs) : landmarkOutputs(outputs);
    const inputSum = input.reduce((s, v) => s + v, 0);
    cases.push({ name: c.name, model: c.model, inputSum: Number(inputSum.toPrecision(10)), ...values });
    tensor.dispose();
    Object.values(outputs).forEach((t) => t.dispose());
  }
  const pkg = require('@tensorflow/tfjs-tflite/package.json');
  const reference = {
    runtime: `${pkg.name} ${pkg.version} (TFLite compiled to WebAssembly, ${RUNTIME_VARIANT}, one thread, under Node.js ${process.version})`,
    models: {
      [files.palm]: sha256(path.join(modelDir, files.palm)),
      [files.landmark]: sha256(path.join(modelDir, files.landmark)),
    },
    cases,
  };
  fs.writeFileSync(outputFile, JSON.stringify(reference) + '\n');
  console.log(`make_reference: ${cases.length} cases in ${outputFile}`);
})().catch((e) => { console.error(e); process.exit(1); });

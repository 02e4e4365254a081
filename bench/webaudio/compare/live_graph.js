// The live-path graph of bench/webaudio/live_graph_bench.cpp written against the standard
// Web Audio API, node for node and value for value, so that every engine renders the same
// work. Loaded as a CommonJS module by the Node runner and as a classic script by the
// Chromium page (where it defines window.renderLiveGraph).
(function (root) {
  'use strict';

  const RATE = 48000;

  function gainOf(ctx, value) {
    const g = ctx.createGain();
    g.gain.value = value;
    return g;
  }

  function oscillator(ctx, hz, wave) {
    const osc = ctx.createOscillator();
    if (wave) osc.setPeriodicWave(wave);
    osc.frequency.value = hz;
    osc.start();
    return osc;
  }

  // An LFO of `hz` and `depth` added to `param`.
  function modulate(ctx, param, hz, depth, type) {
    const lfo = oscillator(ctx, hz);
    lfo.type = type || 'sine';
    const amount = gainOf(ctx, depth);
    lfo.connect(amount);
    amount.connect(param);
  }

  // One oscillator stack: main oscillator(s), unison pair, gain → makeup → pan into `bus`.
  function stack(ctx, bus, hz, level, pan, drift, carrier, wave) {
    const gain = gainOf(ctx, level);
    const makeup = gainOf(ctx, 1);
    const userPan = ctx.createStereoPanner();
    userPan.pan.value = pan;
    if (carrier) {
      for (let ear = 0; ear < 2; ++ear) {
        const osc = oscillator(ctx, hz + 6 * ear, wave);
        const half = gainOf(ctx, 0.5);
        const side = ctx.createStereoPanner();
        side.pan.value = ear === 0 ? -1 : 1;
        osc.connect(half).connect(side).connect(gain);
      }
      const gate = gainOf(ctx, 1);
      const gateLfo = oscillator(ctx, 6);
      gateLfo.type = 'square';
      const smooth = ctx.createBiquadFilter();
      smooth.frequency.value = 120;
      const depth = gainOf(ctx, 0);
      gateLfo.connect(smooth).connect(depth);
      depth.connect(gate.gain);
      gain.connect(makeup).connect(gate).connect(userPan).connect(bus);
    } else {
      const osc = oscillator(ctx, hz, wave);
      const driftPan = ctx.createStereoPanner();
      modulate(ctx, driftPan.pan, 0.27 + 0.037 * drift, 0.14);
      osc.connect(driftPan).connect(gain);
      gain.connect(makeup).connect(userPan).connect(bus);
    }
    const unison = gainOf(ctx, 0.35);
    for (const cents of [8, -8]) {
      const osc = oscillator(ctx, hz, wave);
      osc.detune.value = cents;
      osc.connect(unison);
    }
    unison.connect(gain);
  }

  function room(ctx) {
    const frames = Math.floor(5.2 * RATE);
    const buffer = ctx.createBuffer(2, frames, RATE);
    for (let c = 0; c < 2; ++c) {
      const h = buffer.getChannelData(c);
      let seed = c === 0 ? 0x51ab3 : 0x2f9c7d;
      for (let i = 0; i < frames; ++i) {
        seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
        const n = (seed >>> 8) / 8388608 - 1;
        h[i] = n * Math.exp((-i / RATE) * 1.85);
      }
    }
    return buffer;
  }

  function buildLiveGraph(ctx) {
    const harmonic = new Float32Array([0, 1, 0.5, 0.33, 0.25, 0.2, 0.167, 0.143, 0.125]);
    const zeros = new Float32Array(harmonic.length);
    const harmonicWave = ctx.createPeriodicWave(zeros, harmonic);

    const synthBus = gainOf(ctx, 1), sourceBus = gainOf(ctx, 1), fieldGate = gainOf(ctx, 1);
    const sum = gainOf(ctx, 1);
    const bankGain = gainOf(ctx, 1), suiteGain = gainOf(ctx, 0.95);
    bankGain.connect(synthBus);
    suiteGain.connect(synthBus);
    stack(ctx, bankGain, 136.1, 0.5, 0, 0, true, null);
    stack(ctx, bankGain, 204.15, 0.22, 0, 0, false, null);
    stack(ctx, bankGain, 272.2, 0.14, 0, 0, false, null);
    const suiteLevels = [0.17, 0.13, 0.115, 0.1, 0.09];
    for (let i = 0; i < 5; ++i) {
      stack(ctx, suiteGain, 220 * (1 + 0.25 * i), suiteLevels[i], 0.5 * (i / 2 - 1), i, false,
            harmonicWave);
    }
    const bass = oscillator(ctx, 68);
    const bassGain = gainOf(ctx, 0.22);
    bass.connect(bassGain).connect(synthBus);

    const noiseBuffer = ctx.createBuffer(1, 2 * RATE, RATE);
    const noise = noiseBuffer.getChannelData(0);
    let seed = 1;
    for (let i = 0; i < noise.length; ++i) {
      seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
      noise[i] = (seed >>> 8) / 8388608 - 1;
    }
    const noiseSource = ctx.createBufferSource();
    noiseSource.buffer = noiseBuffer;
    noiseSource.loop = true;
    noiseSource.start();
    const noiseFilter = ctx.createBiquadFilter();
    noiseFilter.type = 'bandpass';
    noiseFilter.frequency.value = 750;
    noiseFilter.Q.value = 0.7;
    const noiseGain = gainOf(ctx, 0.008);
    noiseSource.connect(noiseFilter).connect(noiseGain).connect(synthBus);

    synthBus.connect(fieldGate);
    sourceBus.connect(fieldGate);
    fieldGate.connect(sum);
    const aperture = ctx.createBiquadFilter();
    aperture.frequency.value = 2600;
    aperture.Q.value = 0.8;
    const shaper = ctx.createWaveShaper();
    const curve = new Float32Array(1024);
    for (let i = 0; i < curve.length; ++i) {
      const x = (2 * i) / 1023 - 1;
      curve[i] = Math.tanh(x * 1.15) / Math.tanh(1.15);
    }
    shaper.curve = curve;
    shaper.oversample = '4x';
    const breathGain = gainOf(ctx, 1);
    sum.connect(aperture).connect(shaper).connect(breathGain);

    const shimmerGain = gainOf(ctx, 0.085);
    for (let i = 0; i < 4; ++i) {
      const osc = oscillator(ctx, 2177.6 * (1 + 0.5 * i));
      const trem = gainOf(ctx, 0.24);
      modulate(ctx, trem.gain, 0.07 + 0.043 * i, 0.18);
      const pan = ctx.createStereoPanner();
      pan.pan.value = -1 + (2 * i) / 3;
      osc.connect(trem).connect(pan).connect(shimmerGain);
    }
    const shelf = ctx.createBiquadFilter();
    shelf.type = 'highshelf';
    shelf.frequency.value = 6000;
    shelf.gain.value = -6;
    const shimmerGate = gainOf(ctx, 1);
    shimmerGain.connect(shelf).connect(shimmerGate).connect(breathGain);

    const liveBus = gainOf(ctx, 1);
    const dry = gainOf(ctx, Math.cos(0.32 * 1.5707964));
    breathGain.connect(dry).connect(liveBus);
    const preDelay = ctx.createDelay(0.2);
    preDelay.delayTime.value = 0.022;
    modulate(ctx, preDelay.delayTime, 0.15, 0.006);
    const convolver = ctx.createConvolver();
    convolver.buffer = room(ctx);
    const autopan = ctx.createStereoPanner();
    modulate(ctx, autopan.pan, 0.05, 0.35);
    const wet = gainOf(ctx, Math.sin(0.32 * 1.5707964));
    breathGain.connect(preDelay).connect(convolver).connect(autopan).connect(wet).connect(liveBus);
    const echo = ctx.createDelay(2.0);
    echo.delayTime.value = 0.375;
    const echoFilter = ctx.createBiquadFilter();
    echoFilter.frequency.value = 2800;
    const feedback = gainOf(ctx, 0.38);
    const echoGain = gainOf(ctx, 0.18);
    breathGain.connect(echo).connect(echoFilter).connect(feedback).connect(echo);
    echoFilter.connect(echoGain).connect(liveBus);

    const master = gainOf(ctx, 0.8);
    const analyser = ctx.createAnalyser();
    analyser.smoothingTimeConstant = 0.85;
    const adaptive = gainOf(ctx, 1), masterOut = gainOf(ctx, 1);
    const limiter = ctx.createDynamicsCompressor();
    limiter.threshold.value = -6;
    limiter.knee.value = 4;
    limiter.ratio.value = 16;
    limiter.attack.value = 0.003;
    limiter.release.value = 0.25;
    liveBus.connect(master).connect(analyser).connect(adaptive).connect(masterOut);
    masterOut.connect(limiter).connect(ctx.destination);
  }

  // Builds the graph on a fresh OfflineAudioContext and renders `seconds` of it. Only the
  // rendering is timed (the graph and its buffers are built before the clock starts), as in
  // the C++ benchmark. `now` is a millisecond clock.
  async function renderLiveGraph(OfflineAudioContextClass, seconds, now) {
    const ctx = new OfflineAudioContextClass(2, Math.round(seconds * RATE), RATE);
    buildLiveGraph(ctx);
    const start = now();
    const out = await ctx.startRendering();
    const wall = (now() - start) / 1000;
    // Read a sample so the result is used, and report its peak as a sanity check.
    let peak = 0;
    const left = out.getChannelData(0);
    for (let i = 0; i < left.length; i += 97) peak = Math.max(peak, Math.abs(left[i]));
    return { seconds: out.length / out.sampleRate, wall, peak };
  }

  const api = { buildLiveGraph, renderLiveGraph, RATE };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else root.liveGraph = api;
})(typeof window !== 'undefined' ? window : globalThis);

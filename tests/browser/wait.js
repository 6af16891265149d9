// Waits until check() gives a truthy value (returned), polling every 50 ms; rejects with
// "timed out waiting for <what>" after ms milliseconds, stretched by MARV_TEST_TIME_SCALE.
'use strict';

// How much longer than usual a test may wait: MARV_TEST_TIME_SCALE, a factor of at least 1 (a
// build that slows every lock and atomic sets it), as the C++ tests read it. Only deadlines
// scale: the system's own rules keep their durations.
function timeScale() {
  const value = Number(process.env.MARV_TEST_TIME_SCALE);
  return Number.isFinite(value) && value >= 1 ? value : 1;
}

// A deadline in milliseconds stretched by timeScale().
const scaled = (ms) => ms * timeScale();

function waitFor(what, check, ms) {
  const end = Date.now() + scaled(ms);
  return new Promise((resolve, reject) => {
    const tick = async () => {
      let value;
      try { value = await check(); } catch (e) { value = null; }
      if (value) return resolve(value);
      if (Date.now() > end) return reject(new Error('timed out waiting for ' + what));
      setTimeout(tick, 50);
    };
    tick();
  });
}

module.exports = { waitFor, scaled, timeScale };

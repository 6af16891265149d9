// Waits until check() gives a truthy value (returned), polling every 50 ms; rejects with
// "timed out waiting for <what>" after ms milliseconds.
'use strict';

function waitFor(what, check, ms) {
  const end = Date.now() + ms;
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

module.exports = { waitFor };

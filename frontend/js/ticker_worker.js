// A steady tick for the Doppler loop: a worker's timers keep their pace in a
// hidden tab, where the page's own are slowed to once a minute after a while.
let timer = null;

self.onmessage = (ev) => {
  clearInterval(timer);
  timer = ev.data > 0 ? setInterval(() => self.postMessage(Date.now()), ev.data) : null;
};

// Directions and the refined maximum of passes (get_pass_details), and
// whether a satellite has an element set at all, shared by the panels of a
// tab. Answers are kept until the elements or the station change.

const noElementsPrefix = 'No TLE for NORAD';
const parallel = 4;

export class PassDetails {
  constructor(client) {
    this.client = client;
    this.known = new Map(); // key -> Promise of details (rejects with the station's error)
    this.queue = [];
    this.running = 0;
  }

  forget() {
    this.known.clear();
  }

  of(pass) {
    const key = `${pass.norad_id}|${pass.aos_time}|${pass.los_time ?? ''}`;
    if (!this.known.has(key)) {
      const args = { noradId: pass.norad_id, aosTime: pass.aos_time, losTime: pass.los_time ?? null };
      const promise = this.limited(() => this.client.request('get_pass_details', args));
      promise.catch(() => this.known.delete(key));
      this.known.set(key, promise);
    }
    return this.known.get(key);
  }

  // The satellite's element set as of now: { epoch } or { missing: true };
  // other failures reject.
  async elementsOf(noradId) {
    try {
      const d = await this.of({ norad_id: noradId, aos_time: this.nowKey(), los_time: null });
      return { epoch: d.elements_epoch };
    } catch (err) {
      if (err.fromServer && err.message.startsWith(noElementsPrefix)) {
        return { missing: true };
      }
      throw err;
    }
  }

  // One instant per refresh generation, so that repeated asks share answers.
  nowKey() {
    if (!this.now) {
      this.now = new Date().toISOString();
    }
    return this.now;
  }

  reset() {
    this.forget();
    this.now = null;
  }

  limited(fn) {
    return new Promise((resolve, reject) => {
      this.queue.push({ fn, resolve, reject });
      this.pump();
    });
  }

  pump() {
    while (this.running < parallel && this.queue.length) {
      const { fn, resolve, reject } = this.queue.shift();
      this.running += 1;
      fn()
        .then(resolve, reject)
        .finally(() => {
          this.running -= 1;
          this.pump();
        });
    }
  }
}

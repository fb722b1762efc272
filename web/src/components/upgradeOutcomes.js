// Where each miner of the batches since the last scan stands, by row key of
// the miner table. Each entry is reactive on its own, so that a miner's new
// outcome redraws the cells of its one row and nothing else; the map around
// them is not, and a farm's rows without an outcome cost nothing.
import Vue from 'vue';

// The outcomes as the native side names them, in the order the column
// sorts them ascending: the failed ones first, then the one under way.
export const OUTCOMES = ['failed', 'uploading', 'waiting', 'upgraded'];
const RANK = Object.fromEntries(OUTCOMES.map((state, rank) => [state, String(rank)]));

export class UpgradeOutcomes {
  constructor() {
    this.entries = new Map();
    // Bumped when entries come or go, for the drawn cells that had none.
    this.shown = Vue.observable({ version: 0 });
  }

  // The entry of `key` ({ state, reason }) or null; a cell that draws it
  // is drawn again when it changes, or when entries come or go.
  read(key) {
    void this.shown.version;
    return this.entries.get(key) || null;
  }

  // The state of `key`, without making the caller depend on it.
  stateOf(key) {
    const entry = this.entries.get(key);
    return entry ? entry.state : '';
  }

  // Sets the outcomes of `keys` in one go: the drawn cells look again once.
  setAll(keys, state, reason = '') {
    let added = false;
    for (const key of keys) added = this.put(key, state, reason) || added;
    if (added) this.shown.version += 1;
  }

  set(key, state, reason = '') {
    if (this.put(key, state, reason)) this.shown.version += 1;
  }

  clear() {
    if (this.entries.size === 0) return;
    this.entries = new Map();
    this.shown.version += 1;
  }

  // Text that orders the rows by outcome (failed first, grouped by reason),
  // rows without one last.
  sortValue(key) {
    const entry = this.entries.get(key);
    return entry ? RANK[entry.state] + entry.reason : String(OUTCOMES.length);
  }

  put(key, state, reason) {
    const entry = this.entries.get(key);
    if (entry) {
      entry.state = state;
      entry.reason = reason;
      return false;
    }
    this.entries.set(key, Vue.observable({ state, reason }));
    return true;
  }
}

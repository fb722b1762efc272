// Where each row of the miner table lies, for drawing only the rows in view.
// Rows are addressed by their position in the displayed order; every row has
// the same height, and an expanded row adds the same extra height below it.

// The displayed order of `count` rows as their indices: the incoming order,
// or sorted by the text `valueAt(index)` gives (none: unsorted). Ascending
// keeps rows with equal values in their incoming order; descending is its
// exact reverse, as the component kit's own table sorts.
export function displayOrder(count, valueAt, order) {
  const indices = new Int32Array(count);
  for (let i = 0; i < count; i += 1) indices[i] = i;
  if (!valueAt || (order !== 'ascending' && order !== 'descending')) return indices;
  const keys = new Array(count);
  for (let i = 0; i < count; i += 1) {
    const value = valueAt(i);
    keys[i] = value === null || value === undefined ? '' : String(value);
  }
  // A farm's column holds few distinct values (models, builds, Yes/No) for
  // tens of thousands of rows: then only the distinct values are sorted, and
  // the rows are counted into place by their value's rank, which keeps rows
  // with equal values in their incoming order. With mostly distinct values
  // the rows are sorted themselves, by value and then incoming position.
  const most = Math.max(256, count >> 4);
  const idOf = new Map();
  const distinct = [];
  const ids = new Int32Array(count);
  for (let i = 0; i < count && distinct.length <= most; i += 1) {
    let id = idOf.get(keys[i]);
    if (id === undefined) {
      id = distinct.length;
      idOf.set(keys[i], id);
      distinct.push(keys[i]);
    }
    ids[i] = id;
  }
  if (distinct.length > most) {
    indices.sort((a, b) => (keys[a] < keys[b] ? -1 : keys[a] > keys[b] ? 1 : a - b));
    if (order === 'descending') indices.reverse();
    return indices;
  }
  const sorted = distinct.slice().sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const rankOf = new Int32Array(distinct.length);
  for (let rank = 0; rank < sorted.length; rank += 1) rankOf[idOf.get(sorted[rank])] = rank;
  // Where the next row of each rank goes: first the count of the rows of
  // lower ranks.
  const next = new Int32Array(distinct.length + 1);
  for (let i = 0; i < count; i += 1) next[rankOf[ids[i]] + 1] += 1;
  for (let rank = 1; rank < next.length; rank += 1) next[rank] += next[rank - 1];
  for (let i = 0; i < count; i += 1) {
    const rank = rankOf[ids[i]];
    indices[next[rank]] = i;
    next[rank] += 1;
  }
  if (order === 'descending') indices.reverse();
  return indices;
}

export class Layout {
  constructor() {
    // Guesses until the first rows are drawn and measured.
    this.rowHeight = 48;
    this.expandedHeight = 100;
    this.count = 0;
    // Positions of the expanded rows, ascending.
    this.expandedPositions = [];
  }

  // `order` maps positions to row keys; `expanded` holds the keys of the
  // expanded rows.
  setOrder(order, expanded) {
    this.count = order.length;
    this.expandedPositions = [];
    if (expanded.size === 0) return;
    for (let position = 0; position < order.length; position += 1) {
      if (expanded.has(order[position])) this.expandedPositions.push(position);
    }
  }

  // Takes measured heights (null: not measured this time); true if one changed.
  setHeights(rowHeight, expandedHeight) {
    let changed = false;
    if (rowHeight > 0 && Math.abs(rowHeight - this.rowHeight) > 0.01) {
      this.rowHeight = rowHeight;
      changed = true;
    }
    if (expandedHeight > 0 && Math.abs(expandedHeight - this.expandedHeight) > 0.01) {
      this.expandedHeight = expandedHeight;
      changed = true;
    }
    return changed;
  }

  // How many expanded rows lie before `position`.
  expandedBefore(position) {
    let low = 0;
    let high = this.expandedPositions.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.expandedPositions[middle] < position) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  // Distance from the top of the first row to the top of the row at
  // `position`; offsetOf(count) is the height of all rows.
  offsetOf(position) {
    return position * this.rowHeight + this.expandedBefore(position) * this.expandedHeight;
  }

  // The position of the row (with its expanded part) that covers `y`.
  positionAt(y) {
    if (this.count === 0) return 0;
    let low = 0;
    let high = this.count - 1;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.offsetOf(middle + 1) > y) high = middle;
      else low = middle + 1;
    }
    return low;
  }
}

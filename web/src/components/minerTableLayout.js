// Where each row of the miner table lies, for drawing only the rows in view.
// Rows are addressed by their position in the displayed order; every row has
// the same height, and an expanded row adds the same extra height below it.

// The displayed order of `list` as indices into it: the incoming order, or
// sorted by the text of `field`. Ascending keeps rows with equal values in
// their incoming order; descending is its exact reverse, as the component
// kit's own table sorts.
export function displayOrder(list, field, order) {
  const count = list.length;
  const indices = new Int32Array(count);
  for (let i = 0; i < count; i += 1) indices[i] = i;
  if (!field || (order !== 'ascending' && order !== 'descending')) return indices;
  // A farm's column holds few distinct values (models, builds, Yes/No) for
  // tens of thousands of rows: the distinct values are sorted as texts, and
  // the rows by the number rank * count + index, which a typed array sorts
  // natively, with no call per comparison; equal values keep the incoming
  // order.
  const ranks = new Map();
  const keys = new Array(count);
  for (let i = 0; i < count; i += 1) {
    const row = list[i];
    const value = row === null || row === undefined ? undefined : row[field];
    const key = value === null || value === undefined ? '' : String(value);
    keys[i] = key;
    ranks.set(key, 0);
  }
  const distinct = [...ranks.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  for (let rank = 0; rank < distinct.length; rank += 1) ranks.set(distinct[rank], rank);
  // Below 2^53 for any count under 94 million rows: exact as doubles.
  const sortable = new Float64Array(count);
  for (let i = 0; i < count; i += 1) sortable[i] = ranks.get(keys[i]) * count + i;
  sortable.sort();
  for (let i = 0; i < count; i += 1) indices[i] = sortable[i] % count;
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

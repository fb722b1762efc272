// Where each row of the miner table lies, for drawing only the rows in view.
// Rows are addressed by their position in the displayed order; every row has
// the same height, and an expanded row adds the same extra height below it.

// The displayed order of `list` as indices into it: the incoming order, or
// sorted by the text of `field`. Ascending keeps rows with equal values in
// their incoming order; descending is its exact reverse, as the component
// kit's own table sorts.
export function displayOrder(list, field, order) {
  const indices = new Int32Array(list.length);
  for (let i = 0; i < indices.length; i += 1) indices[i] = i;
  if (!field || (order !== 'ascending' && order !== 'descending')) return indices;
  const keys = list.map((row) => {
    const value = row === null || row === undefined ? undefined : row[field];
    return value === null || value === undefined ? '' : String(value);
  });
  indices.sort((a, b) => {
    if (keys[a] < keys[b]) return -1;
    if (keys[a] > keys[b]) return 1;
    return a - b;
  });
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

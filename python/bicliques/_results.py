"""Result objects: numpy arrays in compressed rows, with the data's labels for the way out."""

import numpy as np

# Members converted to Python objects at a time while iterating a large result.
_CHUNK = 65536


def _values(members, labels):
    """Members (item numbers or row indices) as a list of the data's own values."""
    if labels is None:
        return members.tolist()
    return labels[members].tolist()


def _groups(offsets, values, first=0):
    """The tuples values[offsets[k] - first : offsets[k + 1] - first] for every k."""
    cuts = (offsets - first).tolist()
    return [tuple(values[a:b]) for a, b in zip(cuts, cuts[1:])]


def _spans(offsets, count):
    """Ranges [lo, hi) of results whose members come to about _CHUNK each."""
    lo = 0
    while lo < count:
        hi = int(np.searchsorted(offsets, offsets[lo] + _CHUNK, side="right")) - 1
        hi = min(max(hi, lo + 1), count)
        yield lo, hi
        lo = hi


def as_labels(seq):
    """A label sequence as a 1-D numpy object array (tuples stay whole labels)."""
    if seq is None:
        return None
    if isinstance(seq, np.ndarray) and seq.ndim == 1:
        return seq
    return np.fromiter(seq, dtype=object)


def itemset_rows(support, offsets, items, labels):
    """(items, support) pairs of an itemset batch in compressed rows."""
    groups = _groups(offsets, _values(items[offsets[0]:offsets[-1]], labels), int(offsets[0]))
    return list(zip(groups, support.tolist()))


def biclique_rows(x_offsets, x, y_offsets, y, x_labels, y_labels):
    """(x, y) pairs of a biclique batch in compressed rows."""
    xs = _groups(x_offsets, _values(x[x_offsets[0]:x_offsets[-1]], x_labels), int(x_offsets[0]))
    ys = _groups(y_offsets, _values(y[y_offsets[0]:y_offsets[-1]], y_labels), int(y_offsets[0]))
    return list(zip(xs, ys))


def _preview(pairs, total):
    shown = ", ".join(repr(p) for p in pairs)
    return shown + (", ..." if total > len(pairs) else "")


class ClosedItemsets:
    """Closed itemsets in compressed rows: itemset k is items[offsets[k]:offsets[k + 1]] (item
    numbers; labels[item] is an item's label where the data had labels), with support[k] rows."""

    __slots__ = ("support", "offsets", "items", "labels", "rows")

    def __init__(self, support, offsets, items, labels, rows):
        self.support = support
        self.offsets = offsets
        self.items = items
        self.labels = labels
        self.rows = rows

    def __len__(self):
        return len(self.support)

    def __getitem__(self, k):
        k = range(len(self))[k]
        return itemset_rows(self.support[k:k + 1], self.offsets[k:k + 2], self.items,
                            self.labels)[0]

    def __iter__(self):
        for lo, hi in _spans(self.offsets, len(self)):
            yield from itemset_rows(self.support[lo:hi], self.offsets[lo:hi + 1], self.items,
                                    self.labels)

    def to_dataframe(self):
        """A pandas frame: support (fraction of rows), count (rows) and itemsets (frozensets)."""
        import pandas as pd

        from . import _core

        sets = _core.frozensets(self.offsets, _values(self.items, self.labels))
        count = self.support
        fraction = count / self.rows if self.rows else np.zeros(len(count))
        column = np.empty(len(sets), dtype=object)
        column[:] = sets
        return pd.DataFrame({"support": fraction, "count": count, "itemsets": column},
                            copy=False)

    def __repr__(self):
        head = itemset_rows(self.support[:3], self.offsets[:4], self.items, self.labels)
        return (f"<ClosedItemsets: {len(self)} itemsets, {len(self.items)} items in all, "
                f"{self.rows} rows: [{_preview(head, len(self))}]>")


class MaximalBicliques:
    """Maximal bicliques in compressed rows: biclique k is (x[x_offsets[k]:x_offsets[k + 1]],
    y[y_offsets[k]:y_offsets[k + 1]]): X as item numbers, Y as row indices; x_labels and
    y_labels map them to the data's values where it had labels."""

    __slots__ = ("x_offsets", "x", "y_offsets", "y", "x_labels", "y_labels")

    def __init__(self, x_offsets, x, y_offsets, y, x_labels, y_labels):
        self.x_offsets = x_offsets
        self.x = x
        self.y_offsets = y_offsets
        self.y = y
        self.x_labels = x_labels
        self.y_labels = y_labels

    def __len__(self):
        return len(self.x_offsets) - 1

    def __getitem__(self, k):
        k = range(len(self))[k]
        return biclique_rows(self.x_offsets[k:k + 2], self.x, self.y_offsets[k:k + 2], self.y,
                             self.x_labels, self.y_labels)[0]

    def __iter__(self):
        # Spans by X's members; Y's side of a span is as long as it is.
        for lo, hi in _spans(self.x_offsets, len(self)):
            yield from biclique_rows(self.x_offsets[lo:hi + 1], self.x,
                                     self.y_offsets[lo:hi + 1], self.y, self.x_labels,
                                     self.y_labels)

    def to_dataframe(self):
        """A pandas frame with columns x and y (tuples of the data's values)."""
        import pandas as pd

        xs = _groups(self.x_offsets, _values(self.x, self.x_labels))
        ys = _groups(self.y_offsets, _values(self.y, self.y_labels))
        return pd.DataFrame({"x": pd.Series(xs, dtype=object), "y": pd.Series(ys, dtype=object)})

    def __repr__(self):
        n = min(len(self), 3)
        head = biclique_rows(self.x_offsets[:n + 1], self.x, self.y_offsets[:n + 1], self.y,
                             self.x_labels, self.y_labels)
        return (f"<MaximalBicliques: {len(self)} bicliques, {len(self.x)} members in X and "
                f"{len(self.y)} in Y: [{_preview(head, len(self))}]>")

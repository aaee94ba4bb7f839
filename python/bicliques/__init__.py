"""Closed itemsets and maximal bicliques of transaction data or a graph, in process.

The results are those of the programs ORXnew and bicdriver, in the same order::

    import bicliques
    r = bicliques.closed_itemsets([[1, 2], [1, 2, 3], [2, 3]], 2)
    list(r)                 # [((2,), 3), ((1, 2), 2), ((3, 2), 2)]
    b = bicliques.maximal_bicliques("graph.txt", 1, 2, graph=True)

The data may be a path, rows of ints or labels, a scipy.sparse matrix or a 2-D numpy array, a
pandas DataFrame of booleans, or a networkx graph; results speak the data's own values. The
search runs without the GIL; Ctrl-C ends it.
"""

import operator

import numpy as np

try:
    from . import _core
except ImportError as e:
    if "static TLS" not in str(e):
        raise
    raise ImportError(
        f"{e}: the modules loaded before bicliques took the space glibc keeps for the per-thread "
        "variables of modules loaded later; import bicliques earlier, or start Python with "
        "GLIBC_TUNABLES=glibc.rtld.optional_static_tls=4096") from e
from ._results import ClosedItemsets, MaximalBicliques, as_labels, biclique_rows, itemset_rows

from . import _data

__version__ = _core.__version__
__all__ = ["closed_itemsets", "maximal_bicliques", "iter_closed_itemsets",
           "iter_maximal_bicliques", "ClosedItemsets", "MaximalBicliques", "__version__"]

_FORMATS = {"rows": 0, "edges": 1, "names": 2}
_SIDES = {"items": 0, "rows": 1, "auto": 2}
_INT64_MAX = 2**63 - 1


def _threshold(value):
    # Beyond int64 a threshold means the same as the largest (nothing reaches it) or is below 1.
    v = operator.index(value)
    return max(min(v, _INT64_MAX), -_INT64_MAX)


def _threads(threads):
    if threads is None:
        return 0  # every CPU the process may run on
    t = operator.index(threads)
    if t < 0:
        raise ValueError(f"threads={t}: threads takes None (every CPU) or a number of at least 0")
    return min(t, 1024)  # the engine counts more than 1024 as 1024


# The programs' message for a threshold below 1, raised by the iterators at the call, as the
# blocking calls raise it, rather than at their first item.
_THRESHOLD_MESSAGE = "Please specify a native number for the minimum support threshold"


def _thresholds_checked(a, b):
    if a < 1 or b < 1:
        raise ValueError(_THRESHOLD_MESSAGE)


def _side(side):
    if not isinstance(side, str) or side not in _SIDES:
        raise ValueError(f"side={side!r}: side takes 'items', 'rows' or 'auto'")
    return _SIDES[side]


def _load(data, input, sep, graph):
    """The data as the engine takes it, with its item and row labels (None where none)."""
    prep = _data.prepare(data, input=input, sep=sep, graph=graph)
    item_labels = as_labels(prep.item_labels)
    row_labels = as_labels(prep.row_labels)
    if prep.path is not None:
        fmt = _FORMATS[prep.input or "rows"]
        core = _core.read(prep.path, fmt, prep.sep)
        if fmt == _FORMATS["names"]:
            item_labels = np.fromiter(core.item_names, dtype=object)
        elif fmt == _FORMATS["edges"]:
            row_labels = core.row_ids
    else:
        core = _core.from_arrays(prep.offsets, prep.items)
    return core, item_labels, row_labels, bool(prep.graph)


def closed_itemsets(data, min_support, min_size=1, *, graph=False, threads=None, input=None,
                    sep=None):
    """The closed itemsets that ORXnew writes, in its order: those of at least min_support rows
    (a row counted with its repeats) and min_size items. graph=True reads the rows as a
    symmetric graph's lines (ORXnew's data type 1), as a networkx graph without sides is."""
    min_support, min_size, threads = _threshold(min_support), _threshold(min_size), _threads(threads)
    core, labels, _, graph = _load(data, input, sep, graph)
    support, offsets, items = _core.closed_itemsets(core, min_support, min_size, threads, graph)
    return ClosedItemsets(support, offsets, items, labels, core.rows)


def maximal_bicliques(data, min_rows, min_items, *, side="items", graph=False, threads=None,
                      input=None, sep=None):
    """The maximal bicliques that bicdriver writes, in its order: (X, Y) with X of at least
    min_items items and Y, the rows that hold all of X, of at least min_rows rows. side mines
    the items ("items"), the transposed rows ("rows") or chooses ("auto"), as --transpose."""
    min_rows, min_items, threads = _threshold(min_rows), _threshold(min_items), _threads(threads)
    side = _side(side)
    core, x_labels, y_labels, graph = _load(data, input, sep, graph)
    xo, x, yo, y = _core.maximal_bicliques(core, min_rows, min_items, side, threads, graph)
    return MaximalBicliques(xo, x, yo, y, x_labels, y_labels)


class _Stream:
    """An iterator over a search that runs while it is read. close(), the end of a with block or
    the iterator's garbage collection ends the search and frees it."""

    def __init__(self, core, rows):
        self._core = core
        self._rows = rows
        self._pending = iter(())

    def __iter__(self):
        return self

    def __next__(self):
        for result in self._pending:
            return result
        while self._core is not None:
            batch = self._core.next()
            if batch is None:
                self.close()
                break
            self._pending = iter(self._rows(*batch))
            for result in self._pending:
                return result
        raise StopIteration

    def close(self):
        core, self._core = self._core, None
        self._pending = iter(())
        if core is not None:
            core.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        if getattr(self, "_core", None) is not None:
            self.close()

    def __repr__(self):
        state = "open" if self._core is not None else "closed"
        return f"<{type(self).__name__} ({state})>"


class ItemsetIterator(_Stream):
    """(items, support) of each closed itemset while the search runs."""


class BicliqueIterator(_Stream):
    """(x, y) of each maximal biclique while the search runs."""


def iter_closed_itemsets(data, min_support, min_size=1, *, graph=False, threads=None, input=None,
                         sep=None):
    """closed_itemsets as an iterator of (items, support), with bounded memory."""
    min_support, min_size, threads = _threshold(min_support), _threshold(min_size), _threads(threads)
    _thresholds_checked(min_support, min_size)
    core, labels, _, graph = _load(data, input, sep, graph)
    stream = _core.ItemsetStream(core, min_support, min_size, threads, graph)
    return ItemsetIterator(stream, lambda s, o, i: itemset_rows(s, o, i, labels))


def iter_maximal_bicliques(data, min_rows, min_items, *, side="items", graph=False,
                           threads=None, input=None, sep=None):
    """maximal_bicliques as an iterator of (x, y), with bounded memory."""
    min_rows, min_items, threads = _threshold(min_rows), _threshold(min_items), _threads(threads)
    _thresholds_checked(min_rows, min_items)
    side = _side(side)
    core, x_labels, y_labels, graph = _load(data, input, sep, graph)
    stream = _core.BicliqueStream(core, min_rows, min_items, side, threads, graph)
    return BicliqueIterator(stream,
                            lambda xo, x, yo, y: biclique_rows(xo, x, yo, y, x_labels, y_labels))

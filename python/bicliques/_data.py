"""Turns the data a caller hands to bicliques into compressed rows.

`prepare(data, input=None, sep=None, graph=False)` gives a `Prepared`: either the path of a
data file (read later by the library, as the programs read it) or the rows in memory as
`offsets` (int64, rows + 1 entries from 0, non-decreasing) and `items` (int32, each 0 to
2147483646), row r holding items[offsets[r]:offsets[r + 1]], with the labels that map item
numbers (and, for graphs, row numbers) back to the caller's values.

The numbering is chosen so that the results equal the programs' results on the matching file:

- a path (str or os.PathLike): kept as a path; `input` is "rows" (the default), "edges" or
  "names", `sep` as the programs' --sep and only with input="names".
- an iterable of rows, each an iterable of items:
  - when every item is an int (numpy integer scalars too) the ints are the item numbers, as the
    numbers of a rows file are; a repeat on a row is kept (the miner counts it once);
  - when any item anywhere is something else, every item is a label: item k is the k-th distinct
    label in order of first appearance, row by row, as --input=names numbers names; labels are
    told apart as dict keys are (1 and 1.0 are one label, 1 and "1" two).
  A bool is refused as an item: it is neither an item number nor a likely label, and a table of
  booleans belongs in a numpy array or a DataFrame. A str or bytes row is refused too (a row of
  one label is ["label"]).
- a scipy.sparse matrix or array (any format) or a 2-D numpy array of booleans or numbers: row r
  holds the columns of its non-zero entries, ascending; explicit zeros are not members, NaN is
  refused. No labels.
- a pandas DataFrame of booleans or 0/1 (one-hot): item k is column k, its label the column name
  (names must be distinct); the rows are the frame's rows in order, counted by position.
- a networkx graph whose nodes all carry `bipartite` (0 = rows, 1 = items): rows are the nodes of
  side 0 and items those of side 1, each numbered in `G.nodes` order, row r's items its
  neighbours; row_labels and item_labels are the nodes. An edge inside one side is refused.
- a networkx graph with no `bipartite` attribute (or any graph when graph=True): a symmetric
  graph, node i the i-th of `G.nodes`, row i its neighbours' numbers (a self-loop included);
  graph=True. A directed graph is read as its undirected view: u and v are neighbours when
  either edge u->v or v->u exists. Parallel edges of a multigraph count once.

Errors: TypeError for a kind of data that is none of these; ValueError for everything wrong
inside data of a known kind (negative numbers, numbers above 2147483646, values other than
booleans and 0/1 in a DataFrame, NaN, rows that are not iterables, unhashable labels, bools),
naming the row (counted from 0) or column.

scipy, pandas and networkx are never imported here: data of their kinds can only exist once the
caller has imported them, so they are looked up among the loaded modules.
"""

import itertools
import os
import sys

import numpy as np

__all__ = ["MAX_ITEM", "Prepared", "prepare"]

# The largest item number the library takes; the programs' readers take no larger id either.
MAX_ITEM = 2147483646

_INPUTS = ("rows", "edges", "names")
_SEP_WORDS = ("blank", "tab", "comma")


class Prepared:
    """The data of one call, ready for the library (see the module's description)."""

    __slots__ = ("path", "input", "sep", "offsets", "items", "item_labels", "row_labels", "graph")

    def __init__(self, *, path=None, input=None, sep=None, offsets=None, items=None,
                 item_labels=None, row_labels=None, graph=False):
        self.path = path
        self.input = input
        self.sep = sep
        self.offsets = offsets
        self.items = items
        self.item_labels = item_labels
        self.row_labels = row_labels
        self.graph = graph

    def __repr__(self):
        if self.path is not None:
            return (f"Prepared(path={self.path!r}, input={self.input!r}, sep={self.sep!r}, "
                    f"graph={self.graph})")
        return (f"Prepared(rows={len(self.offsets) - 1}, entries={len(self.items)}, "
                f"item_labels={self.item_labels is not None}, "
                f"row_labels={self.row_labels is not None}, graph={self.graph})")


def prepare(data, *, input=None, sep=None, graph=False):
    """Returns the Prepared form of data (see the module's description for every kind)."""
    graph = bool(graph)
    if isinstance(data, (str, os.PathLike)):
        return _prepare_path(data, input, sep, graph)
    if input is not None or sep is not None:
        raise ValueError("input= and sep= apply only to data given as a path, not to "
                         f"{type(data).__name__} data")
    if isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"{type(data).__name__} is not a kind of data bicliques takes; "
                        "give a path as a str")
    nx = sys.modules.get("networkx")
    if nx is not None and isinstance(data, nx.Graph):
        return _from_networkx(data, graph)
    pd = sys.modules.get("pandas")
    if pd is not None and isinstance(data, pd.DataFrame):
        return _done(*_from_dataframe(data), graph=graph)
    sp = sys.modules.get("scipy.sparse")
    if sp is not None and sp.issparse(data):
        return _done(*_from_sparse(data), graph=graph)
    if isinstance(data, np.ndarray) and not (data.dtype == object and data.ndim == 1):
        return _done(*_from_array(data), graph=graph)
    if isinstance(data, dict):
        raise TypeError(f"{type(data).__name__} is not a kind of data bicliques takes: "
                        f"{_KINDS}")
    try:
        rows = iter(data)
    except TypeError:
        raise TypeError(f"{type(data).__name__} is not a kind of data bicliques takes: "
                        f"{_KINDS}") from None
    return _done(*_from_rows(rows), graph=graph)


_KINDS = ("a path, an iterable of rows, a scipy.sparse matrix, a 2-D numpy array, a pandas "
          "DataFrame or a networkx graph")


def _done(offsets, items, item_labels=None, row_labels=None, graph=False):
    return Prepared(offsets=offsets, items=np.ascontiguousarray(items, dtype=np.int32),
                    item_labels=item_labels, row_labels=row_labels, graph=graph)


def _prepare_path(data, input, sep, graph):
    path = os.fsdecode(os.fspath(data))
    if input is None:
        input = "rows"
    if input not in _INPUTS:
        raise ValueError(f"input={input!r}: input takes 'rows', 'edges' or 'names'")
    if sep is not None:
        if not isinstance(sep, str) or not (
                sep in _SEP_WORDS or (len(sep) == 1 and "\x00" < sep < "\x80"
                                      and sep not in '\n"')):
            raise ValueError(f"Error: --sep={sep}: --sep takes blank, tab, comma or one character")
        if input != "names":
            raise ValueError("Error: --sep needs --input=names")
    if graph and input != "rows":
        raise ValueError(f"Error: --input={input} needs data type 0")
    return Prepared(path=path, input=input, sep=sep, graph=graph)


def _offsets_from_counts(counts):
    offsets = np.zeros(len(counts) + 1, dtype=np.int64)
    np.cumsum(counts, out=offsets[1:])
    return offsets


def _row_of(offsets, position):
    """The row that holds entry `position` of the flat items."""
    return int(np.searchsorted(offsets, position, side="right")) - 1


# --- iterables of rows --------------------------------------------------------------------


def _from_rows(rows):
    flat = []
    ends = []
    extend = flat.extend
    for r, row in enumerate(rows):
        if type(row) is not list and type(row) is not tuple:
            if isinstance(row, (str, bytes, bytearray)):
                raise ValueError(f"row {r} is a {type(row).__name__}, not a row of items "
                                 "(a row of one label is [label])")
            try:
                row = iter(row)
            except TypeError:
                raise ValueError(f"row {r} is not an iterable of items: "
                                 f"{type(row).__name__} {_short(row)}") from None
        extend(row)
        ends.append(len(flat))
    offsets = np.zeros(len(ends) + 1, dtype=np.int64)
    offsets[1:] = ends
    types = set(map(type, flat))
    for t in types:
        if issubclass(t, (bool, np.bool_)):
            position = next(i for i, x in enumerate(flat) if isinstance(x, (bool, np.bool_)))
            raise ValueError(f"row {_row_of(offsets, position)} holds the bool {flat[position]}: "
                             "booleans are not items (a 0/1 table goes in a numpy array or a "
                             "DataFrame)")
    if all(issubclass(t, (int, np.integer)) for t in types):
        return offsets, _int_items(flat, types, offsets)
    return _label_items(flat, offsets)


def _int_items(flat, types, offsets):
    values = flat if types <= {int} else map(int, flat)
    try:
        items = np.fromiter(values, dtype=np.int64, count=len(flat))
    except OverflowError:
        items = None
    if items is not None:
        bad = np.flatnonzero((items < 0) | (items > MAX_ITEM))
        if len(bad) == 0:
            return items.astype(np.int32)
        position = int(bad[0])
    else:
        position = next(i for i, x in enumerate(flat) if not 0 <= x <= MAX_ITEM)
    raise ValueError(_number_message(int(flat[position]), _row_of(offsets, position)))


def _number_message(value, row):
    if value < 0:
        return f"row {row} holds the negative number {value}: items are 0 to {MAX_ITEM}"
    return f"row {row} holds {value}: number out of range (items are 0 to {MAX_ITEM})"


def _label_items(flat, offsets):
    index = {}
    number = index.setdefault
    try:
        # setdefault's second argument is the count before the insertion, so a new label gets
        # the next number and a known one keeps its own.
        items = np.fromiter((number(x, len(index)) for x in flat), dtype=np.int64,
                            count=len(flat))
    except TypeError:
        position = next(i for i, x in enumerate(flat) if not _hashable(x))
        raise ValueError(f"row {_row_of(offsets, position)} holds the unhashable "
                         f"{type(flat[position]).__name__} {_short(flat[position])}: "
                         "labels must be hashable (a tuple instead of a list, say)") from None
    if len(index) > MAX_ITEM + 1:
        raise ValueError(f"number out of range: more than {MAX_ITEM + 1} distinct labels")
    return offsets, items.astype(np.int32), _object_array(index, len(index))


def _hashable(x):
    try:
        hash(x)
    except TypeError:
        return False
    return True


def _object_array(values, count):
    # fromiter keeps each value whole (a tuple label stays one entry).
    return np.fromiter(values, dtype=object, count=count)


def _short(value):
    text = repr(value)
    return text if len(text) <= 40 else text[:37] + "..."


# --- matrices and frames ------------------------------------------------------------------


def _from_array(array):
    if array.ndim != 2:
        raise ValueError(f"a numpy array of data must be 2-D (rows x items), not {array.ndim}-D; "
                         "rows of different lengths go in a list")
    kind = array.dtype.kind
    if kind not in "biuf":
        raise TypeError(f"a numpy array of dtype {array.dtype} is not data bicliques takes: "
                        "booleans or numbers (non-zero = member)")
    _check_columns(array.shape[1])
    if kind == "f":
        nan = np.isnan(array)
        if nan.any():
            r, c = (int(i[0]) for i in np.nonzero(nan))
            raise ValueError(f"row {r}, column {c} is NaN: membership must be a number "
                             "(non-zero = member)")
    rows, cols = np.nonzero(array)
    return _offsets_from_counts(np.bincount(rows, minlength=array.shape[0])), cols


def _from_sparse(matrix):
    if len(matrix.shape) != 2:
        raise ValueError(f"a sparse matrix of data must be 2-D, not {len(matrix.shape)}-D")
    _check_columns(matrix.shape[1])
    csr = matrix.tocsr()
    if csr is matrix:
        csr = csr.copy()
    # Duplicates add up first (an entry given as 1 and -1 is a zero), then zeros leave.
    csr.sum_duplicates()
    csr.eliminate_zeros()
    if csr.dtype.kind == "f" and np.isnan(csr.data).any():
        position = int(np.flatnonzero(np.isnan(csr.data))[0])
        r = _row_of(csr.indptr, position)
        raise ValueError(f"row {r}, column {int(csr.indices[position])} is NaN: membership "
                         "must be a number (non-zero = member)")
    if csr.dtype.kind not in "biufc":
        raise TypeError(f"a sparse matrix of dtype {csr.dtype} is not data bicliques takes")
    return csr.indptr.astype(np.int64), csr.indices


def _check_columns(ncols):
    if ncols > MAX_ITEM + 1:
        raise ValueError(f"number out of range: {ncols} columns (items are 0 to {MAX_ITEM})")


def _from_dataframe(frame):
    nrows, ncols = frame.shape
    _check_columns(ncols)
    labels = _object_array(frame.columns, ncols)
    if not frame.columns.is_unique:
        seen = set()
        twice = next(c for c in frame.columns if c in seen or seen.add(c))
        raise ValueError(f"column {twice!r} appears more than once: a DataFrame's column names "
                         "are its items and must be distinct")
    rows_parts = []
    cols_parts = []
    for k in range(ncols):
        member = _column_members(frame.iloc[:, k], labels[k])
        where = np.flatnonzero(member)
        rows_parts.append(where)
        cols_parts.append(np.full(len(where), k, dtype=np.int32))
    if ncols:
        rows = np.concatenate(rows_parts)
        cols = np.concatenate(cols_parts)
    else:
        rows = np.zeros(0, dtype=np.intp)
        cols = np.zeros(0, dtype=np.int32)
    del rows_parts, cols_parts
    # Columns were taken in increasing order, so a stable sort by row keeps each row's items
    # ascending.
    order = np.argsort(rows, kind="stable")
    offsets = _offsets_from_counts(np.bincount(rows, minlength=nrows))
    return offsets, cols[order], labels


def _column_members(column, label):
    values = column.to_numpy()
    kind = values.dtype.kind
    if kind == "b":
        return values
    if kind in "iuf":
        bad = np.flatnonzero((values != 0) & (values != 1))
        if len(bad) == 0:
            return values == 1
        position = int(bad[0])
    else:
        member = np.zeros(len(values), dtype=bool)
        position = None
        for i, x in enumerate(values):
            if isinstance(x, (bool, np.bool_)):
                member[i] = x
            elif (isinstance(x, (int, float, np.integer, np.floating))
                  and (x == 0 or x == 1)):
                member[i] = x == 1
            else:
                position = i
                break
        if position is None:
            return member
    raise ValueError(f"column {label!r} holds {_short(values[position])} in row {position}: a "
                     "DataFrame's values must be booleans or 0/1")


# --- networkx graphs ----------------------------------------------------------------------

_MISSING = object()


def _from_networkx(g, graph):
    if g.is_directed() or g.is_multigraph():
        # The undirected view as a simple graph: u and v are neighbours when any edge joins
        # them, in either direction, however many times.
        nx = sys.modules["networkx"]
        g = nx.Graph(g)
    nodes = list(g.nodes)
    if not graph and nodes:
        sides = [attrs.get("bipartite", _MISSING) for attrs in g.nodes.values()]
        with_side = [s is not _MISSING for s in sides]
        if all(with_side):
            return _from_bipartite(g, nodes, sides)
        if any(with_side):
            a = nodes[with_side.index(True)]
            b = nodes[with_side.index(False)]
            raise ValueError(f"node {b!r} has no bipartite attribute while node {a!r} has one: "
                             "give every node bipartite=0 (rows) or 1 (items), or none for a "
                             "general graph")
    n = len(nodes)
    index = {v: i for i, v in enumerate(nodes)}
    labels = _object_array(nodes, n)
    offsets, neighbours = _neighbours(g, nodes, index)
    return Prepared(offsets=offsets, items=neighbours.astype(np.int32), item_labels=labels,
                    row_labels=labels, graph=True)


def _neighbours(g, nodes, index):
    """Row i: the numbers of the i-th node's neighbours, ascending (a simple undirected g)."""
    adj = g.adj
    counts = np.fromiter(map(len, (adj[v] for v in nodes)), dtype=np.int64, count=len(nodes))
    offsets = _offsets_from_counts(counts)
    flat = np.fromiter(map(index.__getitem__, itertools.chain.from_iterable(
        adj[v] for v in nodes)), dtype=np.int64, count=int(offsets[-1]))
    # Rows come grouped; sorting row * width + number orders each row's numbers in place.
    width = max(len(index), 1)
    keys = np.repeat(np.arange(len(nodes), dtype=np.int64), counts) * width + flat
    keys.sort()
    return offsets, keys % width


def _from_bipartite(g, nodes, sides):
    row_nodes = []
    item_nodes = []
    for v, s in zip(nodes, sides):
        if isinstance(s, (int, np.integer)) and not isinstance(s, (bool, np.bool_)) and s in (0, 1):
            (row_nodes if s == 0 else item_nodes).append(v)
        else:
            raise ValueError(f"node {v!r} has bipartite={s!r}: bipartite must be 0 (rows) or "
                             "1 (items)")
    nrows = len(row_nodes)
    nitems = len(item_nodes)
    _check_columns(nitems)
    # One numbering for both sides: rows 0 .. nrows - 1, then the items.
    index = {v: i for i, v in enumerate(itertools.chain(row_nodes, item_nodes))}
    offsets, neighbours = _neighbours(g, row_nodes, index)
    inside = np.flatnonzero(neighbours < nrows)
    if len(inside):
        r = _row_of(offsets, int(inside[0]))
        _same_side(row_nodes[r], row_nodes[int(neighbours[inside[0]])], 0)
    if len(neighbours) != g.number_of_edges():
        # The edges that no row has join two items.
        items = set(item_nodes)
        v = next(v for v in item_nodes if not items.isdisjoint(g.adj[v]))
        _same_side(v, next(w for w in g.adj[v] if w in items), 1)
    return Prepared(offsets=offsets, items=(neighbours - nrows).astype(np.int32),
                    item_labels=_object_array(item_nodes, nitems),
                    row_labels=_object_array(row_nodes, nrows), graph=False)


def _same_side(u, v, side):
    raise ValueError(f"edge ({u!r}, {v!r}) joins two nodes of side {side}: a bipartite graph's "
                     "edges join side 0 (rows) to side 1 (items)")

"""Conversion of every kind of data into compressed rows, without the compiled module."""

import pathlib
import random
import types

import networkx as nx
import numpy as np
import pandas as pd
import pytest
import scipy.sparse as sp

# Run from its file so that these tests need neither the package's binding nor a build.
_source = pathlib.Path(__file__).resolve().parents[1] / "bicliques" / "_data.py"
data_mod = types.ModuleType("bicliques_data")
exec(compile(_source.read_text(), str(_source), "exec"), data_mod.__dict__)
prepare = data_mod.prepare


def rows_of(p):
    """The rows of a Prepared as lists of item numbers, after checking its invariants."""
    assert p.path is None
    assert p.offsets.dtype == np.int64 and p.items.dtype == np.int32
    assert p.items.flags.c_contiguous
    assert p.offsets[0] == 0 and p.offsets[-1] == len(p.items)
    assert (np.diff(p.offsets) >= 0).all()
    assert ((p.items >= 0) & (p.items <= 2147483646)).all()
    return [p.items[a:b].tolist() for a, b in zip(p.offsets[:-1], p.offsets[1:])]


def labels(a):
    return None if a is None else list(a)


def object_rows(*rows):
    a = np.empty(len(rows), dtype=object)
    for i, r in enumerate(rows):
        a[i] = r
    return a


def bipartite(rows, items, edges):
    g = nx.Graph()
    g.add_nodes_from(rows, bipartite=0)
    g.add_nodes_from(items, bipartite=1)
    g.add_edges_from(edges)
    return g


CASES = [
    # name, data, rows, item labels, row labels, graph
    ("ints with a repeat and an empty row", [[3, 1, 1], [], [0]], [[3, 1, 1], [], [0]],
     None, None, False),
    ("numpy integer scalars and ranges", [np.array([5, 2]), range(2), (np.int8(7),)],
     [[5, 2], [0, 1], [7]], None, None, False),
    ("no rows", [], [], None, None, False),
    ("1-D object array of rows", object_rows([4, 1], [], [2]), [[4, 1], [], [2]],
     None, None, False),
    ("generator of generators", ((x for x in r) for r in [[2], [4, 2]]), [[2], [4, 2]],
     None, None, False),
    ("largest item", [[2147483646]], [[2147483646]], None, None, False),
    ("labels in order of first appearance", [["b", "a"], ["a", "c", "b"], ["c"]],
     [[0, 1], [1, 2, 0], [2]], ["b", "a", "c"], None, False),
    ("one label makes every item a label", [[7, 1], [1, "x"], [7.0]], [[0, 1], [1, 2], [0]],
     [7, 1, "x"], None, False),
    ("tuple and None labels, repeat kept", [[("a", 1), None, ("a", 1)]], [[0, 1, 0]],
     [("a", 1), None], None, False),
    ("2-D int array, non-zero = member", np.array([[0, 2, -1], [0, 0, 0], [9, 0, 0]]),
     [[1, 2], [], [0]], None, None, False),
    ("bool array", np.array([[True, False], [True, True]]), [[0], [0, 1]], None, None, False),
    ("float array", np.array([[0.0, 0.5], [1.0, 0.0]]), [[1], [0]], None, None, False),
    ("Fortran-ordered array", np.asfortranarray([[1, 0, 1], [0, 1, 1]]), [[0, 2], [1, 2]],
     None, None, False),
    ("array with no columns", np.zeros((2, 0)), [[], []], None, None, False),
    ("COO with duplicates and explicit zeros",
     sp.coo_matrix(([1, 1, -1, 0, 3, 2], ([0, 1, 1, 2, 0, 0], [2, 0, 0, 1, 0, 2])),
                   shape=(3, 3)),
     [[0, 2], [], []], None, None, False),
    ("CSC", sp.csc_matrix(np.array([[0, 1], [1, 1], [0, 0]])), [[1], [0, 1], []],
     None, None, False),
    ("sparse array", sp.csr_array(np.array([[1, 0, 1]])), [[0, 2]], None, None, False),
    ("DataFrame of booleans", pd.DataFrame({"x": [True, False, True], "y": [False, False, True]},
                                           index=[10, 5, 7]),
     [[0], [], [0, 1]], ["x", "y"], None, False),
    ("DataFrame of 0/1 ints, floats and objects",
     pd.DataFrame({2: [0, 1], ("t", 1): [1.0, 0.0], "o": pd.Series([True, 0], dtype=object)}),
     [[1, 2], [0]], [2, ("t", 1), "o"], None, False),
    ("one-hot frame of get_dummies", pd.get_dummies(pd.Series(["u", "v", "u"])),
     [[0], [1], [0]], ["u", "v"], None, False),
    ("sparse DataFrame", pd.DataFrame.sparse.from_spmatrix(sp.csr_matrix([[0, 1], [1, 0]]),
                                                           columns=["p", "q"]),
     [[1], [0]], ["p", "q"], None, False),
    ("bipartite graph in node order",
     bipartite(["r1", "r0"], ["i1", "i0"], [("i0", "r0"), ("r1", "i1"), ("r1", "i0")]),
     [[0, 1], [1]], ["i1", "i0"], ["r1", "r0"], False),
    ("bipartite graph with a lone item, multigraph edges once",
     nx.MultiGraph(bipartite([0], [1, 2], [(0, 2), (2, 0)])), [[1]], [1, 2], [0], False),
    ("general graph with a self-loop",
     nx.Graph([("a", "b"), ("b", "c"), ("c", "c"), ("c", "a")]),
     [[1, 2], [0, 2], [0, 1, 2]], ["a", "b", "c"], ["a", "b", "c"], True),
    ("directed graph as its undirected view", nx.DiGraph([(2, 0), (0, 2), (0, 1)]),
     [[1], [0, 2], [1]], [2, 0, 1], [2, 0, 1], True),
    ("graph with an isolated node", nx.empty_graph(["x"]), [[]], ["x"], ["x"], True),
    ("graph=True reads a bipartite graph as a general one",
     bipartite(["r"], ["i"], [("r", "i")]), [[1], [0]], ["r", "i"], ["r", "i"], True),
]


@pytest.mark.parametrize("name, data, rows, item_labels, row_labels, graph", CASES,
                         ids=[c[0] for c in CASES])
def test_conversion(name, data, rows, item_labels, row_labels, graph):
    p = prepare(data, graph=name.startswith("graph=True"))
    assert rows_of(p) == rows
    assert labels(p.item_labels) == item_labels
    assert labels(p.row_labels) == row_labels
    assert p.graph is graph
    for a in (p.item_labels, p.row_labels):
        assert a is None or (a.dtype == object and a.ndim == 1)


def test_graph_flag_on_rows():
    assert prepare([[1], [0]], graph=True).graph is True


@pytest.mark.parametrize("data, kwargs, want", [
    ("g.txt", {}, ("g.txt", "rows", None, False)),
    (pathlib.Path("d") / "g.txt", {"input": "edges"}, (str(pathlib.Path("d/g.txt")), "edges",
                                                       None, False)),
    ("n.csv", {"input": "names", "sep": "comma"}, ("n.csv", "names", "comma", False)),
    ("n.csv", {"input": "names", "sep": ";"}, ("n.csv", "names", ";", False)),
    ("n.csv", {"input": "names", "sep": "\t"}, ("n.csv", "names", "\t", False)),
    ("g.txt", {"input": "rows", "graph": True}, ("g.txt", "rows", None, True)),
])
def test_path(data, kwargs, want):
    p = prepare(data, **kwargs)
    assert (p.path, p.input, p.sep, p.graph) == want
    assert p.offsets is None and p.items is None


class Row:
    """Neither a list nor iterable."""


ERRORS = [
    # data, kwargs, exception, message pattern
    (5, {}, TypeError, "int is not a kind of data"),
    (None, {}, TypeError, "NoneType is not a kind of data"),
    ({"a": [1]}, {}, TypeError, "dict is not a kind of data"),
    (b"1 2\n", {}, TypeError, "bytes is not a kind of data"),
    ([[1], 7], {}, ValueError, "row 1 is not an iterable of items: int 7"),
    ([[1], [2], Row()], {}, ValueError, "row 2 is not an iterable of items: Row"),
    ([["a"], "bc"], {}, ValueError, "row 1 is a str, not a row of items"),
    ([[0], [1, -3]], {}, ValueError, "row 1 holds the negative number -3"),
    ([[], [2147483647]], {}, ValueError, "row 1 holds 2147483647: number out of range"),
    ([[1], [2, 10**30, -1]], {}, ValueError, "row 1 holds 10{30}: number out of range"),
    ([[np.uint64(2**63)]], {}, ValueError, "row 0 holds 9223372036854775808: number out of range"),
    ([[1], [0, True]], {}, ValueError, "row 1 holds the bool True: booleans are not items"),
    ([["a"], [np.bool_(False)]], {}, ValueError, "row 1 holds the bool False"),
    ([["a"], ["b", {1}]], {}, ValueError, "row 1 holds the unhashable set {1}"),
    (np.zeros(3), {}, ValueError, "must be 2-D .* not 1-D"),
    (np.array([["a"]]), {}, TypeError, "dtype <U1 is not data"),
    (np.array([[0.0, 1.0], [np.nan, 0.0]]), {}, ValueError, "row 1, column 0 is NaN"),
    (sp.csr_matrix(np.array([[0.0, np.nan]])), {}, ValueError, "row 0, column 1 is NaN"),
    (pd.DataFrame({"x": [0, 1], "y": [1, 2]}), {}, ValueError,
     "column 'y' holds 2 in row 1: a DataFrame's values must be booleans or 0/1"),
    (pd.DataFrame({"x": [0.0, np.nan]}), {}, ValueError, "column 'x' holds nan in row 1"),
    (pd.DataFrame({"x": [True, "yes"]}), {}, ValueError, "column 'x' holds 'yes' in row 1"),
    (pd.DataFrame({"x": pd.array([True, None], dtype="boolean")}), {}, ValueError,
     "column 'x' holds <NA> in row 1"),
    (pd.DataFrame([[1, 0]], columns=["a", "a"]), {}, ValueError,
     "column 'a' appears more than once"),
    (bipartite(["r"], [], [("r", "i")]), {}, ValueError,
     "node 'i' has no bipartite attribute while node 'r' has one"),
    (bipartite(["r"], ["i"], [("r", "i")]), {"input": "rows"}, ValueError,
     "input= and sep= apply only to data given as a path"),
    ([[1]], {"sep": "comma"}, ValueError, "input= and sep= apply only"),
    (bipartite(["r", "s"], ["i"], [("r", "i"), ("s", "r")]), {}, ValueError,
     r"edge \('r', 's'\) joins two nodes of side 0"),
    (bipartite(["r"], ["i", "j"], [("r", "i"), ("j", "i")]), {}, ValueError,
     r"edge \('i', 'j'\) joins two nodes of side 1"),
    ("g.txt", {"input": "csv"}, ValueError, "input='csv': input takes 'rows', 'edges' or 'names'"),
    ("g.txt", {"sep": "tab"}, ValueError, "^Error: --sep needs --input=names$"),
    ("g.txt", {"input": "edges", "sep": ","}, ValueError, "^Error: --sep needs --input=names$"),
    ("g.txt", {"input": "names", "sep": "ab"}, ValueError,
     "^Error: --sep=ab: --sep takes blank, tab, comma or one character$"),
    ("g.txt", {"input": "names", "sep": '"'}, ValueError, "--sep takes blank"),
    ("g.txt", {"input": "names", "sep": "\n"}, ValueError, "--sep takes blank"),
    ("g.txt", {"input": "names", "sep": "é"}, ValueError, "--sep takes blank"),
    ("g.txt", {"input": "edges", "graph": True}, ValueError,
     "^Error: --input=edges needs data type 0$"),
]


def _with_side(value):
    g = nx.Graph([("r", "i")])
    g.nodes["r"]["bipartite"] = 0
    g.nodes["i"]["bipartite"] = value
    return g


ERRORS += [(_with_side(v), {}, ValueError, f"node 'i' has bipartite={v!r}: bipartite must be 0")
           for v in (2, "1", True, None)]


@pytest.mark.parametrize("data, kwargs, exc, pattern", ERRORS,
                         ids=[f"{i}-{e[2].__name__}" for i, e in enumerate(ERRORS)])
def test_errors(data, kwargs, exc, pattern):
    with pytest.raises(exc, match=pattern):
        prepare(data, **kwargs)


def test_every_kind_of_one_table_gives_the_same_rows():
    """A random 0/1 table given as each kind of data gives the same rows (mapped by labels)."""
    rng = np.random.default_rng(5)
    for _ in range(40):
        nrows, ncols = rng.integers(0, 7), rng.integers(0, 7)
        table = rng.random((nrows, ncols)) < rng.random()
        want = [np.flatnonzero(r).tolist() for r in table]
        noisy = sp.coo_matrix(table.astype(int))
        # Explicit zeros and entries that cancel out are not members.
        noisy = sp.coo_matrix(
            (np.concatenate([noisy.data, [0, 4, -4]]),
             (np.concatenate([noisy.row, [0, 0, 0]]), np.concatenate([noisy.col, [0, 0, 0]]))),
            shape=table.shape) if nrows and ncols else noisy
        columns = [f"c{k}" for k in range(ncols)]
        for data in (table, table * 3.5, noisy, noisy.tocsc(), sp.lil_matrix(table),
                     pd.DataFrame(table, columns=columns),
                     pd.DataFrame(table.astype(np.uint8), columns=columns),
                     [list(r) for r in want]):
            assert rows_of(prepare(data)) == want
        g = bipartite([("r", i) for i in range(nrows)], columns,
                      [(("r", i), columns[k]) for i, k in zip(*np.nonzero(table))])
        p = prepare(g)
        assert labels(p.item_labels) == columns
        assert rows_of(p) == want
        # As labels, item k is the k-th label met; mapped back, the rows are the same sets.
        p = prepare([[columns[k] for k in r] for r in want])
        assert [[p.item_labels[k] for k in r] for r in rows_of(p)] == [
            [columns[k] for k in r] for r in want]


def test_general_graph_rows_are_symmetric_neighbour_lists():
    rnd = random.Random(3)
    for _ in range(30):
        n = rnd.randint(0, 8)
        nodes = rnd.sample(range(100), n)
        g = (nx.DiGraph if rnd.random() < 0.5 else nx.Graph)()
        g.add_nodes_from(nodes)
        g.add_edges_from((rnd.choice(nodes), rnd.choice(nodes)) for _ in range(n and 12))
        p = prepare(g)
        pos = {v: i for i, v in enumerate(nodes)}
        want = [sorted({pos[w] for w in nx.all_neighbors(g, v)}
                       | ({pos[v]} if g.has_edge(v, v) else set())) for v in nodes]
        assert rows_of(p) == want and labels(p.row_labels) == nodes and p.graph

"""The package's results against the programs' files, byte for byte, for every kind of data.

Each data set is written as the file the programs read (a rows file, an edge list, a names file
or a symmetric graph file) and handed to the package in every kind that means the same data; the
package's results, written out in the programs' text, must equal ORXnew's solution file and
bicdriver's biclique file, at one thread and at four. Small random inputs are also checked
against an exhaustive enumeration; the iterators are checked at four threads.

BICLIQUES_BIN names the directory of ORXnew and bicdriver (default: build/bin of the source
tree); the benchmark files are looked up in BICLIQUES_DATA (default: ../shared/data from the
source tree); their cases are left out when the files are absent.
"""

import atexit
import functools
import inspect
import itertools
import os
import pathlib
import random
import re
import shutil
import subprocess
import tempfile

import networkx as nx
import numpy as np
import pandas as pd
import pytest
import scipy.sparse as sp

import bicliques
from conftest import random_graph

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN = pathlib.Path(os.environ.get("BICLIQUES_BIN", ROOT / "build" / "bin"))
DATA = pathlib.Path(os.environ.get("BICLIQUES_DATA", ROOT.parent / "shared" / "data"))

# A missing program fails every test rather than skipping them: a run that compares nothing
# must not pass.
PROGRAMS_FOUND = (BIN / "ORXnew").exists() and (BIN / "bicdriver").exists()

THREADS = (1, 4)
# Whether closed_itemsets takes graph data other than a networkx graph.
GRAPH_ITEMSETS = "graph" in inspect.signature(bicliques.closed_itemsets).parameters
SIDES = {"items": "no", "rows": "yes", "auto": "auto"}
WORK = pathlib.Path(tempfile.mkdtemp(prefix="bicliques-tests-"))
atexit.register(shutil.rmtree, WORK, ignore_errors=True)


# --- the programs -------------------------------------------------------------------------


def _run(args, cwd):
    assert PROGRAMS_FOUND, f"ORXnew and bicdriver are not in {BIN} (set BICLIQUES_BIN)"
    env = dict(os.environ, ORX_THREADS="1", ORX_PROGRESS="0",
               PATH=f"{BIN}{os.pathsep}{os.environ.get('PATH', '')}")
    subprocess.run(args, cwd=cwd, env=env, stdout=subprocess.DEVNULL, check=False)


def _options(fmt):
    return {"rows": [], "edges": ["--input=edges"], "names": ["--input=names", "--sep=tab"]}[fmt]


@functools.lru_cache(maxsize=None)
def orxnew(path, fmt, graph, min_sup, min_size):
    cwd = pathlib.Path(tempfile.mkdtemp(dir=WORK))
    _run([str(BIN / "ORXnew"), *_options(fmt), "--", path, str(int(graph)), str(min_sup),
          str(min_size), "sol.txt"], cwd)
    return (cwd / "sol.txt").read_bytes()


@functools.lru_cache(maxsize=None)
def bicdriver(path, fmt, graph, min_rows, min_items, side):
    cwd = pathlib.Path(tempfile.mkdtemp(dir=WORK))
    _run([str(BIN / "bicdriver"), *_options(fmt), f"--transpose={SIDES[side]}", "--", path,
          str(int(graph)), str(min_rows), str(min_items), "out.txt"], cwd)
    return (cwd / "out.txt").read_bytes()


# --- the programs' text of the package's results ------------------------------------------


def quoted(name):
    """A name as the programs write it for a names file whose separator is a tab."""
    if any(c in name for c in ' \t\r"'):
        return '"' + name.replace('"', '""') + '"'
    return name


def itemsets_text(result, word):
    return "".join(f"{len(x)} {' '.join(map(word, x))} {s}\n" for x, s in result).encode()


def bicliques_text(result, word_x, word_y):
    def line(values, word):
        return f"{len(values)} " + "".join(word(v) + " " for v in values) + "\n"
    return "".join(line(x, word_x) + line(y, word_y) for x, y in result).encode()


# --- data sets as files and as every kind ------------------------------------------------


def read_rows(path):
    """The rows of a rows file: numbers are digit runs, bytes after the last newline count not."""
    lines = pathlib.Path(path).read_bytes().split(b"\n")[:-1]
    return [[int(n) for n in re.findall(rb"[0-9]+", line)] for line in lines]


def label(k):
    # Names with a blank or a quote are written quoted; the others as they are.
    return {0: f"ice cream {k}", 1: f'say "{k}"'}.get(k % 7, f"n{k}")


class DataSet:
    """Rows of item numbers (transactions) or the neighbour lists of a symmetric graph."""

    def __init__(self, name, rows, graph=False, path=None):
        self.name = name
        self.rows = rows
        self.graph = graph
        self.width = max((max(r) for r in rows if r), default=-1) + 1
        self.dir = WORK / name
        self.dir.mkdir()
        self.rows_path = str(path or self._write("rows.txt", rows, str, " "))
        if not graph:
            # Edges: row r's left id 3r + 1, item i's right id 5i where that fits (both
            # increasing, so the numbering and every tie stay those of the rows file); given
            # shuffled, and some twice.
            self.step = 5 if 5 * self.width <= 2147483647 else 1
            edges = [(3 * r + 1, self.step * i) for r, row in enumerate(rows) for i in row]
            random.Random(len(edges)).shuffle(edges)
            text = "% left right\n" + "".join(f"{a},{b}\n" for a, b in edges + edges[:3])
            self.edges_path = str(self.dir / "edges.txt")
            pathlib.Path(self.edges_path).write_text(text)
            self.names_path = str(self._write("names.txt", rows, label, "\t"))

    def _write(self, file_name, rows, word, sep):
        path = self.dir / file_name
        path.write_bytes("".join(sep.join(map(word, r)) + "\n" for r in rows).encode())
        return path

    def matrix(self, width):
        rows = self.rows
        return sp.csr_matrix((np.ones(sum(map(len, rows))),
                              ([r for r, row in enumerate(rows) for _ in row],
                               [i for row in rows for i in row])), shape=(len(rows), width))

    def dense(self):
        dense = np.zeros((len(self.rows), self.width), dtype=np.int8)
        for r, row in enumerate(self.rows):
            dense[r, row] = 1
        return dense

    def bipartite(self):
        g = nx.Graph()
        # Rows in increasing left id, items in increasing right id: the edge list's numbering.
        rows, step = self.rows, self.step
        g.add_nodes_from((f"u{3 * r + 1}" for r, row in enumerate(rows) if row), bipartite=0)
        g.add_nodes_from(sorted({step * i for row in rows for i in row}), bipartite=1)
        g.add_edges_from((f"u{3 * r + 1}", step * i) for r, row in enumerate(rows) for i in row)
        return g

    def general(self):
        nodes = [f"v{i}" for i in range(len(self.rows))]
        g = nx.Graph()
        g.add_nodes_from(nodes)
        g.add_edges_from((nodes[v], nodes[w]) for v, r in enumerate(self.rows) for w in r)
        return g

    def kinds(self, wanted=None):
        """(kind, data, input, sep, program file, its format, word of X, word of Y) of each
        kind in wanted (None: all), each made only when wanted."""
        num, rows_path = str, self.rows_path
        if self.graph:
            node = lambda v: v[1:]  # noqa: E731
            makers = {
                "path": lambda: (rows_path, None, None, rows_path, "rows", num, num),
                "ints": lambda: (self.rows, None, None, rows_path, "rows", num, num),
                "sparse": lambda: (self.matrix(len(self.rows)), None, None, rows_path, "rows",
                                   num, num),
                "networkx": lambda: (self.general(), None, None, rows_path, "rows", node, node),
            }
        else:
            edges, names = self.edges_path, self.names_path
            makers = {
                "path-rows": lambda: (rows_path, None, None, rows_path, "rows", num, num),
                "path-edges": lambda: (edges, "edges", None, edges, "edges", num, num),
                "path-names": lambda: (names, "names", "tab", names, "names", quoted, num),
                "ints": lambda: (self.rows, None, None, rows_path, "rows", num, num),
                "labels": lambda: ([[label(i) for i in row] for row in self.rows], None, None,
                                   names, "names", quoted, num),
                "sparse": lambda: (self.matrix(self.width), None, None, rows_path, "rows",
                                   num, num),
                "array": lambda: (self.dense(), None, None, rows_path, "rows", num, num),
                "frame": lambda: (pd.DataFrame(self.dense().astype(bool),
                                               columns=[f"c{i}" for i in range(self.width)]),
                                  None, None, rows_path, "rows", lambda c: c[1:], num),
                "bipartite": lambda: (self.bipartite(), None, None, edges, "edges", num,
                                      lambda u: u[1:]),
            }
        return [(kind, *make()) for kind, make in makers.items()
                if wanted is None or kind in wanted]


def random_rows(rnd, nrows, nitems, density):
    return [sorted(rnd.sample(range(nitems), rnd.randint(0, int(nitems * density) + 1)))
            for _ in range(nrows)]


def _data_sets():
    rnd = random.Random(11)
    # name, rows (or None: a file of the benchmark data), graph, itemset and biclique thresholds,
    # and the kinds to run (None: all).
    sets = [
        ("random-a", random_rows(rnd, 60, 12, 0.5), False, [(2, 1), (5, 2)], [(2, 2), (4, 1)],
         None),
        ("random-b", random_rows(rnd, 200, 30, 0.3), False, [(3, 1)], [(3, 2)], None),
        ("random-repeats", [r + [rnd.choice([0, 7])] for r in random_rows(rnd, 40, 8, 0.4)]
         + [[], []], False, [(1, 1)], [(1, 1)], None),
        # Item numbers up to the largest, unsorted rows (bicdriver cannot write their
        # transposed file, a line per number up to the largest).
        ("random-large-numbers", [rnd.sample([0, 9, 1 << 20, 123456789, 2147483646],
                                             rnd.randint(0, 4)) for _ in range(30)],
         False, [(1, 1), (3, 2)], [(1, 1, ("items", "auto")), (2, 2, ("items", "auto"))],
         {"path-rows", "path-edges", "path-names", "ints", "labels", "sparse", "bipartite"}),
        ("graph-a", random_graph(rnd, 40, 0.3), True, [(3, 2)], [(3, 2), (2, 3)], None),
        ("graph-b", random_graph(rnd, 120, 0.1), True, [(2, 1)], [(2, 2)], None),
        ("graph-self-loops", [sorted(set(r) | ({v} if v % 3 == 0 else set()))
                              for v, r in enumerate(random_graph(rnd, 30, 0.3))],
         True, [(2, 1)], [(2, 2), (1, 1)], None),
        ("unicode", "unicode.rows", False, [(1, 1)], [(1, 1), (3, 3)], None),
        ("ucforum", "ucforum.rows", False, [(2, 1)], [(2, 2)],
         {"path-rows", "ints", "sparse", "frame", "bipartite", "labels"}),
        # The transposed side of mushroom at these thresholds is a search of minutes.
        ("mushroom", "mushroom.dat", False, [(400, 1)], [(4000, 1, ("items", "auto"))],
         {"path-rows", "ints", "frame", "array", "path-names"}),
        ("chess", "chess.dat", False, [(2000, 1)], [(2900, 1, ("items", "auto"))],
         {"path-rows", "ints", "sparse", "array"}),
    ]
    out = []
    for name, rows, graph, itemsets, bics, kinds in sets:
        path = None
        if isinstance(rows, str):
            path = DATA / rows
            if not path.exists():
                continue
            rows = read_rows(path)
        out.append((DataSet(name, rows, graph, path), itemsets, bics, kinds))
    return out


DATA_SETS = _data_sets()


def _cases(which):
    for data_set, itemsets, bics, kinds in DATA_SETS:
        for kind in data_set.kinds(kinds):
            if which == "itemsets":
                # closed_itemsets mines graph data as a graph only when it is a networkx graph.
                if data_set.graph and not isinstance(kind[1], nx.Graph) and not GRAPH_ITEMSETS:
                    continue
                for t in itemsets:
                    yield pytest.param(data_set, kind, t, "items",
                                       id=f"{data_set.name}-{kind[0]}-{t[0]}-{t[1]}")
                continue
            for t in bics:
                sides = ["items"] if data_set.graph else t[2] if len(t) > 2 else list(SIDES)
                for side in sides:
                    yield pytest.param(data_set, kind, t[:2], side,
                                       id=f"{data_set.name}-{kind[0]}-{t[0]}-{t[1]}-{side}")


@pytest.mark.parametrize("data_set, kind, thresholds, side", list(_cases("itemsets")))
def test_closed_itemsets_equal_orxnew(data_set, kind, thresholds, side):
    _, data, input, sep, path, fmt, word_x, _ = kind
    want = orxnew(path, fmt, data_set.graph, *thresholds)
    for threads in THREADS:
        r = bicliques.closed_itemsets(data, *thresholds, threads=threads, input=input, sep=sep,
                                      **graph_word(data_set.graph, data))
        assert itemsets_text(r, word_x) == want, f"threads={threads}"
        assert len(r) == want.count(b"\n")
    stream = bicliques.iter_closed_itemsets(data, *thresholds, threads=4, input=input, sep=sep,
                                            **graph_word(data_set.graph, data))
    assert itemsets_text(stream, word_x) == want, "iter_closed_itemsets"


@pytest.mark.parametrize("data_set, kind, thresholds, side", list(_cases("bicliques")))
def test_maximal_bicliques_equal_bicdriver(data_set, kind, thresholds, side):
    _, data, input, sep, path, fmt, word_x, word_y = kind
    want = bicdriver(path, fmt, data_set.graph, *thresholds, side)
    for threads in THREADS:
        b = bicliques.maximal_bicliques(data, *thresholds, side=side, threads=threads,
                                        input=input, sep=sep, graph=data_set.graph)
        assert bicliques_text(b, word_x, word_y) == want, f"threads={threads}"
        assert len(b) == want.count(b"\n") // 2
    stream = bicliques.iter_maximal_bicliques(data, *thresholds, side=side, threads=4,
                                              input=input, sep=sep, graph=data_set.graph)
    assert bicliques_text(stream, word_x, word_y) == want, "iter_maximal_bicliques"


def graph_word(graph, data):
    return {"graph": True} if graph and not isinstance(data, nx.Graph) else {}


# --- exhaustive enumeration ---------------------------------------------------------------


def brute_closed(rows, nitems, graph):
    """Every closed itemset of rows (or of a symmetric graph) with its set of rows."""
    out = {}
    for size in range(1, nitems + 1):
        for x in itertools.combinations(range(nitems), size):
            ys = frozenset(r for r, row in enumerate(rows) if set(x) <= set(row))
            closure = set(range(nitems))
            for r in ys:
                closure &= set(rows[r])
            if ys and closure == set(x):
                out[frozenset(x)] = ys
    return out


@pytest.mark.parametrize("seed", range(40))
def test_against_exhaustive_enumeration(seed):
    rnd = random.Random(seed)
    graph = seed % 3 == 0
    if graph:
        n = rnd.randint(1, 8)
        rows = random_graph(rnd, n, rnd.random())
        nitems = n
    else:
        nitems = rnd.randint(1, 7)
        rows = random_rows(rnd, rnd.randint(0, 12), nitems, rnd.random())
    a, b = rnd.randint(1, 3), rnd.randint(1, 3)
    closed = brute_closed(rows, nitems, graph)
    words = [f"w{i}" for i in range(nitems)]
    name, same = words.__getitem__, (lambda i: i)
    # (data, word of an item, word of a row)
    if graph:
        g = nx.Graph()
        g.add_nodes_from(words)
        g.add_edges_from((words[v], words[w]) for v, r in enumerate(rows) for w in r)
        kinds = [(g, name, name), (rows, same, same)]
    else:
        dense = np.zeros((len(rows), nitems), dtype=bool)
        for r, row in enumerate(rows):
            dense[r, row] = True
        kinds = [([[words[i] for i in row] for row in rows], name, same),
                 (pd.DataFrame(dense, columns=words), name, same),
                 (sp.coo_matrix(dense), same, same)]
    low, high = min(a, b), max(a, b)
    for data, word_x, word_y in kinds:
        # Closed itemsets: ORXnew's, with graph data only those no larger than their support.
        want = {(frozenset(map(word_x, x)), len(y)) for x, y in closed.items()
                if len(y) >= (high if graph else a) and len(x) >= (low if graph else b)
                and (not graph or len(x) <= len(y))}
        if not graph or isinstance(data, nx.Graph) or GRAPH_ITEMSETS:
            r = bicliques.closed_itemsets(data, a, b, threads=2, **graph_word(graph, data))
            got = [(frozenset(x), s) for x, s in r]
            assert len(got) == len(set(got)) and set(got) == want
        # Maximal bicliques: a graph's once each, whatever side is written first.
        if graph:
            want = {frozenset({frozenset(map(word_x, x)), frozenset(map(word_y, y))})
                    for x, y in closed.items()
                    if max(len(x), len(y)) >= high and min(len(x), len(y)) >= low}
        else:
            want = {(frozenset(map(word_x, x)), frozenset(y)) for x, y in closed.items()
                    if len(y) >= a and len(x) >= b}
        for side in (["items"] if graph else SIDES):
            got = [(frozenset(x), frozenset(y)) for x, y in
                   bicliques.maximal_bicliques(data, a, b, side=side, threads=2, graph=graph)]
            if graph:
                got = [frozenset(p) for p in got]
            assert len(got) == len(set(got)) and set(got) == want, side

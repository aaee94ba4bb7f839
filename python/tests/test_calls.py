"""The calls against the programs and against a brute force: shared data files, random rows as
lists of ints and as a file, every side and graph mode, one and four threads, the iterators
against the blocking forms."""

import itertools
import random

import numpy as np
import pytest

import bicliques
from conftest import EXAMPLES, bicdriver, orxnew, random_graph

SIDES = {"items": "--transpose=no", "rows": "--transpose=yes", "auto": "--transpose=auto"}


def write_rows(path, rows):
    path.write_text("".join(" ".join(map(str, row)) + "\n" for row in rows))
    return path


def random_rows(rng, n_rows, n_items, density):
    return [[i for i in range(n_items) if rng.random() < density] for _ in range(n_rows)]


def check_itemsets(result, expected, threads):
    assert list(result) == expected, f"threads={threads}"
    assert len(result) == len(expected)
    assert result.support.dtype == np.int64 and result.offsets.dtype == np.int64
    assert result.items.dtype == np.int32


def check_bicliques(result, expected, threads):
    assert list(result) == expected, f"threads={threads}"
    assert len(result) == len(expected)
    for a in (result.x, result.y):
        assert a.dtype == np.int32
    for a in (result.x_offsets, result.y_offsets):
        assert a.dtype == np.int64


@pytest.mark.parametrize("name, min_sup, min_size", [
    ("chess.dat", 2000, 1), ("mushroom.dat", 400, 2), ("T10I4D100K.dat", 200, 1)])
def test_closed_itemsets_on_shared_data(tmp_path, data_file, name, min_sup, min_size):
    path = data_file(name)
    expected = orxnew(tmp_path, path, 0, min_sup, min_size)
    for threads in (1, 4):
        check_itemsets(bicliques.closed_itemsets(path, min_sup, min_size, threads=threads),
                       expected, threads)
        assert list(bicliques.iter_closed_itemsets(str(path), min_sup, min_size,
                                                   threads=threads)) == expected


@pytest.mark.parametrize("name, nmin_sup, nmin_size", [
    ("unicode.rows", 1, 1), ("ucforum.rows", 2, 2), ("movielens.rows", 3, 3)])
def test_maximal_bicliques_on_shared_data(tmp_path, data_file, name, nmin_sup, nmin_size):
    path = data_file(name)
    for side, word in SIDES.items():
        expected = bicdriver(tmp_path, path, 0, nmin_sup, nmin_size, [word])
        for threads in (1, 4):
            got = bicliques.maximal_bicliques(path, nmin_sup, nmin_size, side=side,
                                              threads=threads)
            check_bicliques(got, expected, threads)
        assert list(bicliques.iter_maximal_bicliques(path, nmin_sup, nmin_size, side=side,
                                                     threads=4)) == expected


@pytest.mark.parametrize("seed", range(12))
def test_random_rows_against_programs(tmp_path, seed):
    rng = random.Random(seed)
    rows = random_rows(rng, rng.randint(1, 40), rng.randint(1, 25), rng.uniform(0.1, 0.6))
    rows += [list(r) for r in rng.sample(rows, min(3, len(rows)))]  # repeated rows count
    path = write_rows(tmp_path / "rows.dat", rows)
    min_sup, min_size = rng.randint(1, 4), rng.randint(1, 3)
    itemsets = orxnew(tmp_path, path, 0, min_sup, min_size)
    for data in (rows, path):
        for threads in (1, 4):
            check_itemsets(bicliques.closed_itemsets(data, min_sup, min_size, threads=threads),
                           itemsets, threads)
    assert list(bicliques.iter_closed_itemsets(rows, min_sup, min_size)) == itemsets
    for side, word in SIDES.items():
        expected = bicdriver(tmp_path, path, 0, min_sup, min_size, [word])
        for data in (rows, path):
            for threads in (1, 4):
                check_bicliques(bicliques.maximal_bicliques(data, min_sup, min_size, side=side,
                                                            threads=threads), expected, threads)
        assert list(bicliques.iter_maximal_bicliques(rows, min_sup, min_size,
                                                     side=side)) == expected


@pytest.mark.parametrize("seed", range(8))
def test_random_graphs_against_bicdriver(tmp_path, seed):
    rng = random.Random(1000 + seed)
    graph = random_graph(rng, rng.randint(2, 30), rng.uniform(0.1, 0.7))
    path = write_rows(tmp_path / "graph.txt", graph)
    a, b = rng.randint(1, 3), rng.randint(1, 3)
    expected = bicdriver(tmp_path, path, 1, a, b)
    for data in (graph, path):
        for threads in (1, 4):
            check_bicliques(bicliques.maximal_bicliques(data, a, b, graph=True, threads=threads),
                            expected, threads)
    assert list(bicliques.iter_maximal_bicliques(graph, a, b, graph=True)) == expected


def brute_closed(rows, min_sup, min_size):
    """{frozenset(items): support} of every closed itemset, by trying every subset."""
    universe = sorted(set().union(*map(set, rows))) if rows else []
    sets = [set(r) for r in rows]
    found = {}
    for k in range(min_size, len(universe) + 1):
        for combo in itertools.combinations(universe, k):
            holders = [s for s in sets if s.issuperset(combo)]
            if len(holders) < min_sup:
                continue
            if set.intersection(*holders) == set(combo):  # nothing more is in every holder
                found[frozenset(combo)] = len(holders)
    return found


@pytest.mark.parametrize("seed", range(40))
def test_against_brute_force(seed):
    rng = random.Random(5000 + seed)
    n_items = rng.randint(1, 9)
    rows = [[rng.randrange(n_items) for _ in range(rng.randint(0, n_items + 1))]
            for _ in range(rng.randint(1, 14))]  # repeats on a row count once
    min_sup, min_size = rng.randint(1, 4), rng.randint(1, 3)
    expected = brute_closed(rows, min_sup, min_size)
    got = bicliques.closed_itemsets(rows, min_sup, min_size, threads=rng.choice([1, 4]))
    as_dict = {frozenset(items): support for items, support in got}
    assert len(as_dict) == len(got) and as_dict == expected
    frame = got.to_dataframe()
    assert dict(zip(frame["itemsets"], frame["count"])) == expected
    assert np.allclose(frame["support"], frame["count"] / len(rows))
    pairs = bicliques.maximal_bicliques(rows, min_sup, min_size)
    holders = {x: tuple(r for r, row in enumerate(rows) if set(x) <= set(row)) for x in expected}
    assert {frozenset(x): y for x, y in pairs} == holders


def test_examples_and_results():
    baskets = EXAMPLES / "baskets.dat"
    r = bicliques.closed_itemsets(baskets, 2)
    assert list(r) == [((2,), 7), ((1,), 6), ((1, 2), 4), ((3,), 6), ((3, 2), 4), ((3, 1), 4),
                       ((3, 1, 2), 2), ((4, 2), 2), ((5, 1, 2), 2)]
    assert r[-1] == ((5, 1, 2), 2) and r[2] == ((1, 2), 4) and r.labels is None
    assert "9 itemsets" in repr(r)
    names = bicliques.closed_itemsets(EXAMPLES / "baskets.csv", 2, input="names")
    assert all(isinstance(label, str) for items, _ in names for label in items)
    edges = bicliques.maximal_bicliques(EXAMPLES / "edges.txt", 1, 1, input="edges")
    assert list(edges) == [((9,), (101, 102, 103)), ((7, 9), (101, 102))]
    frame = edges.to_dataframe()
    assert list(frame.columns) == ["x", "y"] and frame["y"][0] == (101, 102, 103)
    graph = bicliques.maximal_bicliques(EXAMPLES / "graph.txt", 2, 2, graph=True)
    assert list(graph) == [((1, 0), (2, 3, 4)), ((4, 3), (0, 1, 5))]
    assert "2 bicliques" in repr(graph)
    empty = bicliques.closed_itemsets([[1], [2]], 5)
    assert len(empty) == 0 and list(empty) == [] and len(empty.to_dataframe()) == 0
    assert bicliques.__version__.count(".") == 2

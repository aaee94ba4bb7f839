"""Shared helpers: the programs of the build (BICLIQUES_BIN) and the benchmark data
(BICLIQUES_DATA), each test that needs one skipped when it is absent, and random graphs."""

import itertools
import os
import subprocess
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
EXAMPLES = SOURCE / "examples"


def _dir(variable, fallback):
    value = os.environ.get(variable)
    path = Path(value) if value else fallback
    return path if path.is_dir() else None


BIN = _dir("BICLIQUES_BIN", SOURCE / "build" / "bin")
DATA = _dir("BICLIQUES_DATA", SOURCE.parent / "shared" / "data")


def random_graph(rng, n, density):
    """A random symmetric graph on n vertices, each pair joined with the given chance: the
    vertices' neighbour lists, ascending."""
    adjacent = [set() for _ in range(n)]
    for u, v in itertools.combinations(range(n), 2):
        if rng.random() < density:
            adjacent[u].add(v)
            adjacent[v].add(u)
    return [sorted(a) for a in adjacent]


@pytest.fixture
def data_file():
    def get(name):
        if DATA is None or not (DATA / name).is_file():
            pytest.skip(f"benchmark data {name} not present")
        return DATA / name
    return get


def _run(program, args, cwd):
    if BIN is None or not (BIN / program).is_file():
        pytest.skip(f"{program} not built")
    env = dict(os.environ, PATH=f"{BIN}{os.pathsep}{os.environ.get('PATH', '')}")
    subprocess.run([str(BIN / program), *map(str, args)], cwd=cwd, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def orxnew(tmp_path, data, ntype, min_sup, min_size, options=()):
    """ORXnew's solutions as (items, support) pairs, in its order."""
    out = tmp_path / "orx_out.txt"
    _run("ORXnew", [*options, data, ntype, min_sup, min_size, out], tmp_path)
    pairs = []
    for line in out.read_text().splitlines():
        words = [int(w) for w in line.split()]
        assert words[0] == len(words) - 2
        pairs.append((tuple(words[1:-1]), words[-1]))
    return pairs


def bicdriver(tmp_path, data, dtype, nmin_sup, nmin_size, options=()):
    """bicdriver's bicliques as (x, y) pairs, in its order."""
    out = tmp_path / "bic_out.txt"
    _run("bicdriver", [*options, data, dtype, nmin_sup, nmin_size, out], tmp_path)
    lines = out.read_text().splitlines()
    assert len(lines) % 2 == 0
    sides = []
    for line in lines:
        words = [int(w) for w in line.split()]
        assert words[0] == len(words) - 1
        sides.append(tuple(words[1:]))
    return list(zip(sides[0::2], sides[1::2]))


def thread_count():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise AssertionError("no Threads line in /proc/self/status")


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

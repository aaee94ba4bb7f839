"""How calls end: every failure as its Python exception with the programs' message, Ctrl-C into
blocking calls and iterators, iterators closed in the middle of a large run, calls from two
threads, memory running out. After each, nothing is left running and the next call works."""

import _thread
import gc
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import bicliques
from conftest import EXAMPLES, rss_bytes, thread_count

SMALL = [[1, 2], [1, 2, 3], [2, 3]]
SMALL_ITEMSETS = [((2,), 3), ((1, 2), 2), ((3, 2), 2)]


def works():
    assert list(bicliques.closed_itemsets(SMALL, 2)) == SMALL_ITEMSETS
    assert len(bicliques.maximal_bicliques(SMALL, 1, 1, threads=4)) == 4


def failures(tmp):
    bad_edge = tmp / "bad_edge.txt"
    bad_edge.write_text("1 2\nthree four\n")
    too_large = tmp / "too_large.dat"
    too_large.write_text("1 2147483648\n")
    threshold = "Please specify a native number for the minimum support threshold"
    c, m = bicliques.closed_itemsets, bicliques.maximal_bicliques
    ic, im = bicliques.iter_closed_itemsets, bicliques.iter_maximal_bicliques
    return [
        (lambda: c(SMALL, 0), ValueError, threshold),
        (lambda: c(SMALL, 1, 0), ValueError, threshold),
        (lambda: m(SMALL, 0, 1), ValueError, threshold),
        (lambda: m(SMALL, 1, -5), ValueError, threshold),
        (lambda: ic(SMALL, 0), ValueError, threshold),  # at the call, before any item
        (lambda: im(SMALL, 1, 0), ValueError, threshold),
        (lambda: c(SMALL, 1, threads=-2), ValueError,
         "threads=-2: threads takes None (every CPU) or a number of at least 0"),
        (lambda: ic(SMALL, 1, threads=-1), ValueError,
         "threads=-1: threads takes None (every CPU) or a number of at least 0"),
        (lambda: m(SMALL, 1, 1, side="columns"), ValueError,
         "side='columns': side takes 'items', 'rows' or 'auto'"),
        (lambda: c(bad_edge, 1, input="edges"), ValueError,
         f"Error: line 2 of {bad_edge} is not an edge"),
        (lambda: m(too_large, 1, 1), ValueError, f"Error: number out of range in file {too_large}"),
        (lambda: c(EXAMPLES / "baskets.csv", 1, input="names", sep="::"), ValueError,
         "Error: --sep=::: --sep takes blank, tab, comma or one character"),
        (lambda: c(EXAMPLES / "baskets.dat", 1, sep="comma"), ValueError,
         "Error: --sep needs --input=names"),
        (lambda: c(tmp / "absent.dat", 1), FileNotFoundError,
         f"Error: cannot open file {tmp / 'absent.dat'} for read"),
        (lambda: im(tmp / "absent.dat", 1, 1), FileNotFoundError, None),
        (lambda: c(tmp, 1), OSError, f"Error: cannot open file {tmp} for read"),
        (lambda: c(SMALL, 2.5), TypeError, None),
        (lambda: c(SMALL, 1, threads="4"), TypeError, None),
        (lambda: c(object(), 1), TypeError, None),
        (lambda: c([[1, -2]], 1), ValueError, None),
    ]


def test_failures(tmp_path):
    for call, kind, message in failures(tmp_path):
        with pytest.raises(kind) as caught:
            call()
        assert type(caught.value) is kind, caught.value
        if message is not None:
            assert str(caught.value) == message
        if kind is FileNotFoundError:
            assert caught.value.errno == 2
        works()


def interrupt_after(seconds):
    timer = threading.Timer(seconds, _thread.interrupt_main)
    timer.start()
    return timer


LONG_CALLS = [
    ("chess.dat", lambda p: bicliques.closed_itemsets(p, 600, threads=1)),
    ("chess.dat", lambda p: bicliques.closed_itemsets(p, 600, threads=4)),
    ("euall.rows", lambda p: bicliques.maximal_bicliques(p, 1, 1, threads=4)),
    ("euall.rows", lambda p: bicliques.maximal_bicliques(p, 1, 1, side="rows", threads=1)),
]


@pytest.mark.parametrize("name, call", LONG_CALLS)
def test_ctrl_c_ends_a_blocking_call(data_file, name, call):
    path = data_file(name)
    before = thread_count()
    timer = interrupt_after(0.3)
    with pytest.raises(KeyboardInterrupt):
        call(path)
    timer.join()
    assert thread_count() == before
    works()


@pytest.mark.parametrize("kind", ["closed", "bicliques"])
def test_ctrl_c_ends_an_iterator(data_file, kind):
    if kind == "closed":
        it = bicliques.iter_closed_itemsets(data_file("chess.dat"), 600, threads=4)
    else:
        it = bicliques.iter_maximal_bicliques(data_file("euall.rows"), 1, 1, threads=4)
    before_open = thread_count()
    timer = interrupt_after(0.3)
    with pytest.raises(KeyboardInterrupt):
        for _ in it:
            pass
    timer.join()
    del it
    gc.collect()
    assert thread_count() <= before_open
    works()


def test_ctrl_c_ends_a_wait_for_another_thread(data_file):
    path = data_file("chess.dat")
    outcome = {}
    before = thread_count()  # numpy's or BLAS's threads may already run
    other = threading.Thread(
        target=lambda: outcome.setdefault("n", len(bicliques.closed_itemsets(path, 800,
                                                                             threads=1))))
    other.start()
    while thread_count() < before + 2:  # the other thread, and its call's clock thread
        time.sleep(0.001)
    timer = interrupt_after(0.2)
    with pytest.raises(KeyboardInterrupt):
        bicliques.closed_itemsets(SMALL, 1)  # waits for the other call: the engine is its
    timer.join()
    other.join()
    assert outcome["n"] == 10800367
    works()


def test_a_call_from_another_thread_waits_and_works(data_file):
    path = data_file("chess.dat")
    results = {}

    def run(key, *args):
        results[key] = list(bicliques.closed_itemsets(*args, threads=2))

    threads = [threading.Thread(target=run, args=("chess", path, 2000)),
               threading.Thread(target=run, args=("small", SMALL, 2))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results["small"] == SMALL_ITEMSETS
    assert results["chess"] == list(bicliques.closed_itemsets(path, 2000))


def read_some(it, n):
    for k, _ in enumerate(it):
        if k == n:
            break


def test_closing_an_iterator_midway_frees_it_all(data_file):
    path = data_file("euall.rows")
    start = lambda: bicliques.iter_maximal_bicliques(path, 1, 1, threads=4)  # noqa: E731
    # The warm-up reads as far as each way below, so that the allocator's heaps for the search's
    # threads are counted in the start: what grows after it was not given back.
    warm = start()
    read_some(warm, 300000)
    warm.close()
    threads, rss = thread_count(), rss_bytes()
    ways = ["close", "with", "break"]
    for way in ways:
        if way == "close":
            it = start()
            read_some(it, 300000)
            it.close()
            assert list(it) == []
        elif way == "with":
            with start() as it:
                read_some(it, 300000)
        else:
            for k, _ in enumerate(start()):
                if k == 300000:
                    break
        it = None
        assert thread_count() == threads, way
        works()
    # The engine's data and the queued batches are gone (the allocator may keep a little).
    assert rss_bytes() < rss + 64 * 2**20


def test_an_iterator_keeps_memory_bounded(data_file):
    # chess at 800: 10,800,367 itemsets, about 740 MB as a result object.
    rss = rss_bytes()
    peak = count = 0
    for count, (items, support) in enumerate(
            bicliques.iter_closed_itemsets(data_file("chess.dat"), 800, threads=4), 1):
        if count % 100000 == 0:
            peak = max(peak, rss_bytes())
    assert count == 10800367
    assert peak - rss < 128 * 2**20


def test_an_open_iterator_refuses_calls_from_its_thread():
    it = bicliques.iter_closed_itemsets([[1, 2]] * 5 + [[k] for k in range(200000)], 1)
    assert next(it) is not None
    for call in (lambda: bicliques.closed_itemsets(SMALL, 1),
                 lambda: bicliques.iter_maximal_bicliques(SMALL, 1, 1)):
        with pytest.raises(RuntimeError, match="close it"):
            call()
    it.close()
    works()
    # A search that has ended leaves the engine free, though its batches are not read yet.
    base = thread_count()
    it = bicliques.iter_closed_itemsets(SMALL, 1)
    while thread_count() > base:  # the search thread has ended
        time.sleep(0.001)
    assert list(bicliques.closed_itemsets(SMALL, 1)) == list(it)


def test_memory_running_out_is_memory_error(data_file):
    path = data_file("chess.dat")
    # Room for the interpreter and the engine, not for the 10.8 million itemsets' arrays.
    script = f"""
import resource, sys
sys.path[:0] = {sys.path[:3]!r}
import bicliques
with open("/proc/self/statm") as f:
    size = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (size + 400 * 2**20, resource.RLIM_INFINITY))
try:
    bicliques.closed_itemsets({str(path)!r}, 800, threads=4)
    print("no error")
except MemoryError:
    print("MemoryError")
print(len(bicliques.closed_itemsets({str(path)!r}, 2000, threads=4)))
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          cwd=Path(__file__).parent, timeout=600)
    assert done.stdout.split() == ["MemoryError", "68967"], done.stderr

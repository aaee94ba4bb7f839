"""Paths and lists of int rows as compressed rows: the data module's interface for these two
kinds alone, used when the full data module is not present."""

import os

import numpy as np

_INPUTS = ("rows", "edges", "names")
_LARGEST = 2147483646


class Prepared:
    __slots__ = ("path", "input", "sep", "offsets", "items", "item_labels", "row_labels", "graph")

    def __init__(self, **fields):
        for name in self.__slots__:
            setattr(self, name, fields.get(name))
        self.graph = bool(self.graph)


def prepare(data, *, input=None, sep=None, graph=False):
    if isinstance(data, (str, os.PathLike)):
        kind = "rows" if input is None else input
        if kind not in _INPUTS:
            raise ValueError(f"input={kind!r}: input takes 'rows', 'edges' or 'names'")
        return Prepared(path=os.fspath(data), input=kind, sep=sep, graph=graph)
    if input is not None or sep is not None:
        raise ValueError("input and sep apply to a path only")
    if isinstance(data, (bytes, bytearray, dict)):
        raise TypeError(f"data of type {type(data).__name__} is not supported")
    try:
        rows = [list(row) for row in data]
    except TypeError:
        raise TypeError(f"data of type {type(data).__name__} is not supported") from None
    offsets = np.zeros(len(rows) + 1, dtype=np.int64)
    flat = []
    for r, row in enumerate(rows):
        for v in row:
            if isinstance(v, bool) or not isinstance(v, (int, np.integer)):
                raise TypeError(f"row {r}: {v!r} is not an int")
            if v < 0 or v > _LARGEST:
                raise ValueError(f"row {r}: {v} is not a number from 0 to {_LARGEST}")
        flat.extend(row)
        offsets[r + 1] = len(flat)
    items = np.array(flat, dtype=np.int32)
    return Prepared(offsets=offsets, items=items, graph=graph)

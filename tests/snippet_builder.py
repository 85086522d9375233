"""A context builder whose enrichments ask nothing, so that a pack reads only its snippet files."""

from __future__ import annotations

from dovra_quendel.models import Symbol
from dovra_quendel.tessick import ContextBuilder, RankedSymbol


class SnippetsOnly(ContextBuilder):
    def __init__(self):
        super().__init__(None)

    def _get_related_symbols(self, symbol, file_path, limit=3):
        return None

    def _get_usage_example(self, symbol):
        return ""

    def _has_tests(self, file_path):
        return False


def one_line_symbols(paths):
    """A ranked symbol on line 1 of each path, in order."""
    return [RankedSymbol(symbol=Symbol(i, i, f"s{i}", "function", f"p.s{i}", 1, 1, None, True, None), score=1.0,
                         file_path=p) for i, p in enumerate(paths, 1)]


def snippets(paths, root):
    """The snippet of each path's entry in a pack over `root` (None where it has none)."""
    return [entry.get("snippet") for entry in SnippetsOnly()._build_pack(one_line_symbols(paths), 10_000, True, root).symbols]

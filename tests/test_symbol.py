"""The symbol record: validation, value semantics, sizing and row construction."""

from __future__ import annotations

import copy
import dataclasses
import gc
import pickle
import subprocess
import sys
import textwrap
import typing
import warnings
import weakref

import pytest
from hypothesis import given, strategies as st

from dovra_quendel.models import Symbol, SymbolKind
from dovra_quendel.models import symbol as symbol_module


def make(**changes):
    fields = dict(id=1, file_id=2, name="run", kind="function", fqn="app.run", start_line=3, end_line=9)
    fields.update(changes)
    return Symbol(**fields)


@dataclasses.dataclass(frozen=True)
class ReferenceSymbol:
    """What the record must equal: the host's own frozen dataclass with the same rules."""

    id: object
    file_id: object
    name: object
    kind: object
    fqn: object
    start_line: object
    end_line: object
    signature: object = None
    is_export: object = False
    docstring: object = None

    def token_count(self):
        text = f"{self.fqn} {self.kind}"
        if self.signature:
            text += f" {self.signature}"
        return max(1, len(text) // 4)

    @property
    def docstring_truncated(self):
        return self.docstring is not None and self.docstring.endswith("...")


def test_module_names():
    assert symbol_module.__doc__ == "Symbol entity representing a code element."
    assert Symbol.__doc__ == "A code element extracted from a source file."
    assert typing.get_args(SymbolKind) == (
        "class", "function", "method", "variable", "constant",
        "interface", "module", "enum", "type", "file",
    )


@pytest.mark.parametrize(
    "start, end, message",
    [
        (5, 3, "start_line (5) must be <= end_line (3)"),
        (0, -1, "start_line (0) must be <= end_line (-1)"),  # order is tested first
        (0, 0, "start_line must be >= 1, got 0"),
        (-3, 2, "start_line must be >= 1, got -3"),
        (2**70, 1, f"start_line ({2**70}) must be <= end_line (1)"),
    ],
)
def test_line_checks_reject(start, end, message):
    with pytest.raises(ValueError) as info:
        make(start_line=start, end_line=end)
    assert str(info.value) == message


@pytest.mark.parametrize("start, end", [(1, 1), (4, 4), (1, 10**30)])
def test_line_checks_accept(start, end):
    assert make(start_line=start, end_line=end).end_line == end


def test_construction_by_position_and_defaults():
    s = Symbol(None, 2, "Widget", "struct", "ui.Widget", 1, 2)
    assert (s.id, s.signature, s.is_export, s.docstring) == (None, None, False, None)
    assert s.kind == "struct"  # kinds are never checked
    full = Symbol(7, 2, "f", "function", "m.f", 1, 2, "def f()", True, "Doc.")
    assert (full.signature, full.is_export, full.docstring) == ("def f()", True, "Doc.")


def test_values_pass_through_unchanged():
    marker = object()
    s = make(file_id=marker, is_export=1)
    assert s.file_id is marker
    assert s.is_export == 1 and type(s.is_export) is int


def test_immutable_and_without_attribute_table():
    s = make()
    with pytest.raises(AttributeError):
        s.name = "other"
    with pytest.raises(AttributeError):
        del s.name
    with pytest.raises(AttributeError):
        s.extra = 1
    assert not hasattr(s, "__dict__")
    assert s.name == "run"


@pytest.mark.parametrize("length", [0, 9, 11])
def test_from_row_length_error_comes_first(length):
    # The row's values would fail the line checks, but the length is tested first.
    row = [None] * length
    with pytest.raises(ValueError) as info:
        Symbol.from_row(row)
    assert str(info.value) == f"Symbol.from_row requires exactly 10 elements, got {length}"


@pytest.mark.parametrize(
    "stored, expected",
    [(0, False), (None, False), ("", False), (0.0, False), (1, True), (2, True), ("0", True)],
)
def test_from_row_export_truth(stored, expected):
    s = Symbol.from_row((5, 1, "n", "class", "m.n", 1, 2, None, stored, None))
    assert s.is_export is expected
    assert (s.id, s.signature, s.docstring) == (5, None, None)


def test_from_row_accepts_any_sequence_and_checks_lines():
    class Row:
        def __init__(self, values):
            self.values = values

        def __len__(self):
            return len(self.values)

        def __getitem__(self, index):
            return self.values[index]

    s = Symbol.from_row(Row([1, 2, "n", "k", "f", 1, 1, "sig", 1, "doc"]))
    assert s == Symbol(1, 2, "n", "k", "f", 1, 1, "sig", True, "doc")
    with pytest.raises(ValueError, match="start_line must be >= 1, got 0"):
        Symbol.from_row([1, 2, "n", "k", "f", 0, 1, None, 0, None])


def test_equality_and_hash():
    a, b = make(), make()
    assert a == b and not (a != b) and hash(a) == hash(b)
    assert len({a, b}) == 1 and {a: 1}[b] == 1
    # 1, True and 1.0 are equal in Python, so records holding them are too.
    assert make(id=1) == make(id=True) == make(id=1.0)
    assert hash(make(id=1)) == hash(make(id=True)) == hash(make(id=1.0))
    for other in (make(id=None), make(docstring="x"), make(signature=""), make(is_export=True)):
        assert a != other
    assert a != tuple(getattr(a, f.name) for f in dataclasses.fields(ReferenceSymbol))
    assert a != None  # noqa: E711
    assert a.__eq__("x") is NotImplemented


@pytest.mark.parametrize("cls", [Symbol, ReferenceSymbol], ids=["native", "dataclass"])
def test_equality_only_within_the_same_class(cls):
    class Sub(cls):
        pass

    class EqualsAnything:
        def __eq__(self, other):
            return True

    values = (1, 2, "run", "function", "app.run", 3, 9)
    record, sub = cls(*values), Sub(*values)
    assert record.__eq__(sub) is NotImplemented and sub.__eq__(record) is NotImplemented
    assert record != sub and sub != record and not (record == sub)
    assert sub == Sub(*values) and not (sub != Sub(*values))
    assert record == EqualsAnything()  # the other side may still say yes


def test_unhashable_field_raises_like_a_dataclass():
    with pytest.raises(TypeError):
        hash(make(docstring=["not", "hashable"]))


COPIERS = [
    pytest.param(copy.copy, id="copy"),
    pytest.param(copy.deepcopy, id="deepcopy"),
    *[pytest.param(lambda r, p=p: pickle.loads(pickle.dumps(r, protocol=p)), id=f"pickle{p}")
      for p in range(pickle.HIGHEST_PROTOCOL + 1)],
]


@pytest.mark.parametrize("copier", COPIERS)
def test_copies_and_pickles_as_a_dataclass(copier):
    values = (None, 2, "run", "struct", "app.run", 3, 9, ["def run()"], 1, "Doc...")
    native, reference = Symbol(*values), ReferenceSymbol(*values)
    copied, expected = copier(native), copier(reference)
    assert type(copied) is Symbol and copied == native
    assert type(copied.is_export) is int  # values are kept, not converted
    names = [f.name for f in dataclasses.fields(ReferenceSymbol)]
    # Deep or shallow exactly where the dataclass is: the list is shared by copy alone.
    assert [getattr(copied, n) is getattr(native, n) for n in names] == \
        [getattr(expected, n) is getattr(reference, n) for n in names]


class CallerSymbol(Symbol):
    """A caller's subclass, at module level so that pickle finds it by name."""


@pytest.mark.parametrize("copier", COPIERS)
def test_copies_and_pickles_of_a_subclass_are_of_that_subclass(copier):
    record = CallerSymbol(1, 2, "run", "function", "app.run", 3, 9, "def run()", True, "Doc.")
    copied = copier(record)
    assert type(copied) is CallerSymbol
    assert copied == record  # equal only within one class


@pytest.mark.parametrize("copier", [p for p in COPIERS if p.id != "copy"])
def test_a_cycle_through_a_field_is_copied_as_a_cycle(copier):
    native, reference = (cls(1, 2, "n", "k", "f", 1, 1, []) for cls in (Symbol, ReferenceSymbol))
    native.signature.append(native)
    reference.signature.append(reference)
    copied, expected = copier(native), copier(reference)
    assert copied is not native and copied.signature is not native.signature
    assert copied.signature[0] is copied and expected.signature[0] is expected


@pytest.mark.parametrize("field", ["signature", "docstring", "file_id"])
def test_a_cycle_through_a_field_is_collected(field):
    class Marker:
        pass

    marker = Marker()
    holder = [marker]
    holder.append(make(**{field: holder}))
    gone = weakref.ref(marker)
    del marker, holder
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize(
    "state, error",
    [
        ((1,), TypeError),
        ([1, 2, "n", "k", "f", 1, 1, None, False, None], TypeError),
        ((1, 2, "n", "k", "f", 1, 1, None, False, None, "extra"), TypeError),
        ((1, 2, "n", "k", "f", 5, 3, None, False, None), ValueError),  # the line checks still hold
    ],
)
def test_state_is_checked(state, error):
    with pytest.raises(error):
        Symbol.__new__(Symbol).__setstate__(state)


def test_a_record_refuses_a_new_state():
    s = make()
    with pytest.raises(TypeError), warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        s.__setstate__((5, 2, "other", "class", "x.other", 1, 1, None, True, None))
    assert (s.id, s.name) == (1, "run")


FILLS = {
    "init": lambda record, values: record.__init__(*values),
    "setstate": lambda record, values: record.__setstate__(tuple(values)),
}


@pytest.mark.parametrize("fill", FILLS)
def test_a_failed_fill_leaves_the_record_to_be_filled_again(fill):
    record = Symbol.__new__(Symbol)
    with pytest.raises(ValueError, match=r"start_line \(5\) must be <= end_line \(3\)"):
        FILLS[fill](record, [1, 2, "n", "k", "f", 5, 3, None, False, None])
    FILLS[fill](record, [1, 2, "n", "k", "f", 3, 5, None, False, None])
    assert record == Symbol(1, 2, "n", "k", "f", 3, 5)


# A fill of a record runs the line fields' comparisons (and, for the error
# message, their __format__), which may try to fill the very same record.
# Each case runs in a process of its own, so that a crash fails the case
# instead of the whole run. The script checks with asserts and prints "ok".
REFILL_PRELUDE = """
import gc, sys, threading, warnings, weakref
from dovra_quendel.models import Symbol

FILLS = {
    "init": lambda record, values: record.__init__(*values),
    "setstate": lambda record, values: record.__setstate__(tuple(values)),
}
NAMES = ["id", "file_id", "name", "kind", "fqn", "start_line", "end_line", "signature", "is_export", "docstring"]


class Value:
    '''A field value that a weak reference can follow.'''


class Line:
    '''A line number whose operation `on` ("gt", "lt" or "format") runs `hook` once.'''

    def __init__(self, n, on=None, hook=None):
        self.n, self.on, self.hook = n, on, hook

    def _run(self, name):
        if self.on == name and self.hook is not None:
            hook, self.hook = self.hook, None
            hook()

    def __gt__(self, other):
        self._run("gt")
        return self.n > getattr(other, "n", other)

    def __lt__(self, other):
        self._run("lt")
        return self.n < getattr(other, "n", other)

    def __format__(self, spec):
        self._run("format")
        return str(self.n)


def values(start, end):
    '''Ten field values: `shared` as the name, fresh objects followed by weak references elsewhere.'''
    out = [Value(), Value(), shared, Value(), Value(), start, end, Value(), Value(), Value()]
    refs.extend(weakref.ref(v) for v in out if v is not shared)
    return out


def unset(record):
    '''Whether the record holds no fields: reading one is refused.'''
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        try:
            record.name
        except TypeError:
            return True
    return False


def released():
    '''Every value that went into a fill is gone, and the shared one is held as before.'''
    gc.collect()
    alive = [r() for r in refs if r() is not None]
    assert not alive, alive
    assert sys.getrefcount(shared) == shared_count, (sys.getrefcount(shared), shared_count)


shared = "".join(["sha", "red"])  # a fresh str that both fills hold
shared_count = sys.getrefcount(shared)
refs = []
record = Symbol.__new__(Symbol)
refused = []
message = f"Symbol.__{INNER}__(): this record is already being built"
inner = values(Line(1), Line(2))  # what the second fill offers


def fill_again():
    '''The second fill; its refusal is noted.'''
    try:
        FILLS[INNER](record, inner)
    except TypeError as error:
        refused.append(str(error))
"""

# Each case leaves `outer`, the first fill's values; then every value must be released.
REFILL_EPILOGUE = """
del inner, outer, record
released()
print("ok")
"""

REFILL_CASES = {
    # The second fill is refused and the comparison goes on: the first fill completes.
    "caught": """
        outer = values(Line(3, WHERE, fill_again), Line(9))
        FILLS[OUTER](record, outer)
        assert refused == [message], refused
        assert all(getattr(record, n) is v for n, v in zip(NAMES, outer))
        assert record == Symbol(*outer) and hash(record) == hash(Symbol(*outer))
        assert repr(record).startswith("Symbol(id=<__main__.Value object")
    """,
    # The refusal reaches the first fill, which fails and leaves the record unset.
    "raised": """
        outer = values(Line(3, WHERE, lambda: FILLS[INNER](record, inner)), Line(9))
        try:
            FILLS[OUTER](record, outer)
        except TypeError as error:
            assert str(error) == message, error
        else:
            raise AssertionError("the second fill went through")
        assert unset(record)
        FILLS[OUTER](record, [1, 2, "n", "k", "f", 1, 2, None, False, None])
        assert record == Symbol(1, 2, "n", "k", "f", 1, 2)
    """,
    # The first fill fails its line checks while it writes its message.
    "failed checks": """
        outer = values(Line(9, WHERE, fill_again), Line(3))
        try:
            FILLS[OUTER](record, outer)
        except ValueError as error:
            assert str(error) == "start_line (9) must be <= end_line (3)", error
        else:
            raise AssertionError("the line checks passed")
        assert refused == [message], refused
        assert unset(record)
    """,
    # The comparison hands the record to another thread, which tries to fill it.
    "another thread": """
        def refill():
            thread = threading.Thread(target=fill_again)
            thread.start()
            thread.join()

        outer = values(Line(3, WHERE, refill), Line(9))
        FILLS[OUTER](record, outer)
        assert refused == [message], refused
        assert all(getattr(record, n) is v for n, v in zip(NAMES, outer))
    """,
    # Other records are built and filled meanwhile, by every path.
    "other records": """
        plain = [1, 2, "n", "k", "f", 1, 2, None, False, None]
        others = []

        def build_others():
            other = Symbol.__new__(Symbol)
            FILLS[INNER](other, plain)
            others.extend([other, Symbol(*plain), Symbol.from_row(plain)])

        outer = values(Line(3, WHERE, build_others), Line(9))
        FILLS[OUTER](record, outer)
        assert all(getattr(record, n) is v for n, v in zip(NAMES, outer))
        assert len(others) == 3 and others[0] == others[1] == others[2] == Symbol(*plain)
    """,
}


REFILL_PARAMS = [
    pytest.param(case, outer, inner, where, id=f"{case}-{outer}-{inner}-{where}")
    for case in REFILL_CASES
    for outer in FILLS
    for inner in FILLS
    for where in (("format",) if case == "failed checks" else ("gt", "lt"))
]


@pytest.mark.parametrize("case, outer, inner, where", REFILL_PARAMS)
def test_a_record_is_filled_once_while_its_fill_runs_python(case, outer, inner, where):
    code = (f"OUTER, INNER, WHERE = {outer!r}, {inner!r}, {where!r}\n"
            + textwrap.dedent(REFILL_PRELUDE) + textwrap.dedent(REFILL_CASES[case]) + REFILL_EPILOGUE)
    # The bound only keeps a hang from stalling the run; a case takes well under a second.
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "ok\n"


@pytest.mark.parametrize(
    "fqn, kind, signature, tokens",
    [
        ("mod.a.run", "function", None, 4),  # 18 characters
        ("mod.a.run", "function", "", 4),  # empty signature adds nothing
        ("mod.a.run", "function", "def run()", 7),  # 28 characters
        ("mod.a.run", "function", "(a) -> int", 7),  # 29 characters
        ("a", "b", None, 1),  # 3 characters give 0, raised to 1
        ("a", "b", "   ", 1),  # blanks are a non-empty signature
        ("ünïcødé.ß", "function", None, 4),  # counted in characters, not bytes
        ("a\udc80" * 4, "class", None, 3),  # lone surrogates count as one each
    ],
)
def test_token_count(fqn, kind, signature, tokens):
    assert make(fqn=fqn, kind=kind, signature=signature).token_count() == tokens


@pytest.mark.parametrize(
    "docstring, truncated",
    [
        (None, False),
        ("", False),
        ("Cut here...", True),
        ("...", True),
        ("Cut here... ", False),
        ("Cut here...\n", False),
        ("Cut here\u2026", False),
        ("Odd \udc80...", True),
    ],
)
def test_docstring_truncated(docstring, truncated):
    assert make(docstring=docstring).docstring_truncated is truncated


def test_repr_names_every_field():
    text = repr(make(signature="def run()", docstring="\udc80"))
    assert text.startswith("Symbol(")
    for name in ("id=1", "file_id=2", "name='run'", "fqn='app.run'", "signature='def run()'",
                 "is_export=False", "docstring='\\udc80'"):
        assert name in text


texts = st.text(alphabet=st.characters(blacklist_categories=("Cc",)), max_size=30)


@given(
    fqn=texts,
    kind=texts,
    signature=st.none() | texts,
    docstring=st.none() | texts.map(lambda t: t + "...") | texts,
    ident=st.none() | st.integers(),
)
def test_agrees_with_host_dataclass(fqn, kind, signature, docstring, ident):
    values = (ident, 3, "n", kind, fqn, 1, 2, signature, True, docstring)
    native, reference = Symbol(*values), ReferenceSymbol(*values)
    assert native.token_count() == reference.token_count()
    assert native.docstring_truncated == reference.docstring_truncated
    assert hash(native) == hash(reference)
    assert repr(native) == repr(reference).replace("ReferenceSymbol(", "Symbol(", 1)

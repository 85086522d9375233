"""The symbol record: validation, value semantics, sizing and row construction."""

from __future__ import annotations

import copy
import dataclasses
import gc
import pickle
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

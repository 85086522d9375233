"""Declared signatures against the bindings they describe, and against the installed stubs.

Each binding states its parameters twice: once as nb::sig text, which help()
and the stubs show, and once as the named arguments and default values that
calls really get. Nothing in the build compares the two, so this file does:
names, their order and kind, and defaults by type and value (30.0 is not 30,
True is not 1, a None default is not a missing one).

nanobind hides the binding's own defaults behind a declared signature
(__nb_signature__ then carries the text and no default objects), so the
binding is read from nanobind's function record itself. The reader checks
the record's layout against what nanobind publishes (its sizes, and the name
and signature text it stores), and the functions bound without a declared
signature, whose text nanobind renders from that same record, check the
reader's answers.
"""

from __future__ import annotations

import ast
import ctypes
import importlib
import inspect
import re
from pathlib import Path
from typing import NamedTuple

import pytest

MODULES = [
    "dovra_quendel.models.symbol",
    "dovra_quendel.storage.repository",
    "dovra_quendel.utils.vornish",
    "dovra_quendel.plaudet",
    "dovra_quendel.tessick",
    "dovra_quendel.sorrance",
    "dovra_quendel.utils.wendrell",
]

P = inspect.Parameter
MISSING = P.empty


class Param(NamedTuple):
    name: str | None  # None: the binding gave the argument no name
    kind: inspect._ParameterKind
    default: object  # MISSING when there is none


class Published(NamedTuple):
    """One overload of a published callable: a function, a method or a property accessor."""

    where: str  # module:Class.name, for messages
    qualname: str  # as the stub nests it
    role: str  # "call", "getter" or "setter"
    func: object
    overload: int


def is_nanobind_function(obj) -> bool:
    return type(obj).__module__ == "nanobind" and type(obj).__name__ in ("nb_func", "nb_method")


def published(module_name: str) -> list[Published]:
    """Every overload of every function the module publishes: at module level and in the classes it defines."""
    module = importlib.import_module(module_name)
    found = []

    def add(where, qualname, role, func):
        for overload in range(len(func.__nb_signature__)):
            found.append(Published(f"{module_name}:{where}", qualname, role, func, overload))

    for name, value in vars(module).items():
        if is_nanobind_function(value) and value.__module__ == module_name:
            add(name, name, "call", value)
        elif isinstance(value, type) and value.__module__ == module_name:
            for attr, member in vars(value).items():
                qualname = f"{name}.{attr}"
                if is_nanobind_function(member):
                    add(qualname, qualname, "call", member)
                elif isinstance(member, property):
                    for role, accessor in (("getter", member.fget), ("setter", member.fset)):
                        if is_nanobind_function(accessor):
                            add(f"{qualname} ({role})", qualname, role, accessor)
    return found


# Reading the binding from nanobind's function record.

HAS_ARGS, HAS_VAR_ARGS, HAS_VAR_KWARGS, IS_METHOD, HAS_SIGNATURE = 1 << 3, 1 << 4, 1 << 5, 1 << 6, 1 << 12


class ArgRecord(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("signature", ctypes.c_char_p),
        ("name_py", ctypes.c_void_p),
        ("value", ctypes.c_void_p),
        ("flag", ctypes.c_uint32),
    ]


class FuncRecord(ctypes.Structure):
    _fields_ = [
        ("capture", ctypes.c_void_p * 3),
        ("free_capture", ctypes.c_void_p),
        ("impl", ctypes.c_void_p),
        ("descr", ctypes.c_char_p),
        ("descr_types", ctypes.c_void_p),
        ("flags", ctypes.c_uint32),
        ("nargs", ctypes.c_uint16),
        ("nargs_pos", ctypes.c_uint16),
        ("name", ctypes.c_char_p),
        ("doc", ctypes.c_char_p),
        ("args", ctypes.POINTER(ArgRecord)),
        ("signature", ctypes.c_char_p),
    ]


def function_record(func, overload: int) -> FuncRecord:
    """The record of one overload; fails, before any pointer is followed, when nanobind lays it out otherwise."""
    layout = type(func)
    assert ctypes.sizeof(FuncRecord) == layout.__itemsize__, (
        f"nanobind's function record is {layout.__itemsize__} bytes, the reader expects "
        f"{ctypes.sizeof(FuncRecord)}: update FuncRecord to the installed nanobind"
    )
    assert 0 <= overload < len(func.__nb_signature__)
    record = FuncRecord.from_address(id(func) + layout.__basicsize__ + overload * layout.__itemsize__)
    declared = func.__nb_signature__[overload][0]
    if record.flags & HAS_SIGNATURE:
        assert record.signature.decode() == declared, "function record read at the wrong place"
    else:
        assert record.signature is None and declared.startswith(f"def {record.name.decode()}(")
    return record


def binding_parameters(func, overload: int = 0) -> tuple[bool, list[Param]]:
    """(is a method, the parameters that calls get), read from the binding."""
    record = function_record(func, overload)
    flags, nargs, nargs_pos = record.flags, record.nargs, record.nargs_pos
    params = []
    for index in range(nargs):
        arg = record.args[index] if flags & HAS_ARGS else None
        name = arg.name.decode() if arg is not None and arg.name else None
        if flags & HAS_VAR_KWARGS and index == nargs - 1:
            kind = P.VAR_KEYWORD
        elif flags & HAS_VAR_ARGS and index == nargs_pos:
            kind = P.VAR_POSITIONAL
        elif index >= nargs_pos:
            kind = P.KEYWORD_ONLY
        else:
            kind = P.POSITIONAL_ONLY if name is None else P.POSITIONAL_OR_KEYWORD
        default = ctypes.cast(arg.value, ctypes.py_object).value if arg is not None and arg.value else MISSING
        params.append(Param(name, kind, default))
    return bool(flags & IS_METHOD), params


# Reading a signature text.


def parameters_of(node: ast.FunctionDef, defaults: tuple = ()) -> list[Param]:
    """The parameters of a parsed def; a name __default_N__ stands for defaults[N]."""

    def value(expr):
        if isinstance(expr, ast.Name) and (m := re.fullmatch(r"__default_(\d+)__", expr.id)):
            return defaults[int(m[1])]
        try:
            return ast.literal_eval(expr)
        except ValueError:
            return ast.unparse(expr)  # not a literal: compared as its text

    a = node.args
    positional = [(p, P.POSITIONAL_ONLY) for p in a.posonlyargs] + [(p, P.POSITIONAL_OR_KEYWORD) for p in a.args]
    firsts = [MISSING] * (len(positional) - len(a.defaults)) + [value(d) for d in a.defaults]
    params = [Param(p.arg, kind, d) for (p, kind), d in zip(positional, firsts)]
    if a.vararg:
        params.append(Param(a.vararg.arg, P.VAR_POSITIONAL, MISSING))
    for p, d in zip(a.kwonlyargs, a.kw_defaults):
        params.append(Param(p.arg, P.KEYWORD_ONLY, MISSING if d is None else value(d)))
    if a.kwarg:
        params.append(Param(a.kwarg.arg, P.VAR_KEYWORD, MISSING))
    return params


def parse_declared(text: str) -> ast.FunctionDef:
    """The def of a signature text as nanobind holds it; default placeholders become __default_N__."""
    text = re.sub(r"\\(\d+)", r"__default_\1__", text)
    text = re.sub(r"^def \(", "def _(", text, flags=re.M)  # accessors rendered without a name
    return ast.parse(text + ": ...").body[0]


def declared_parameters(func, overload: int = 0) -> list[Param]:
    text, _doc, defaults = func.__nb_signature__[overload]
    return parameters_of(parse_declared(text), defaults or ())


# Comparing.


def same_default(a, b) -> bool:
    return a is b or (type(a) is type(b) and a == b)


def differences(declared: list[Param], actual: list[Param], other: str = "bound") -> list[str]:
    """Readable differences between the declared parameters and the `other` ones, position by position."""
    found = []
    for position in range(max(len(declared), len(actual))):
        d = declared[position] if position < len(declared) else None
        a = actual[position] if position < len(actual) else None
        if d is None or a is None:
            found.append(f"parameter {position}: declared {d.name if d else 'nothing'}, "
                         f"{other} {a.name if a else 'nothing'}")
            continue
        if d.name != a.name or d.kind != a.kind:
            found.append(f"parameter {position}: declared {d.name} ({d.kind.description}), "
                         f"{other} {a.name} ({a.kind.description})")
        if not same_default(d.default, a.default):
            shown = ["no default" if v is MISSING else f"{v!r} ({type(v).__name__})" for v in (d.default, a.default)]
            found.append(f"{d.name}: declared {shown[0]}, {other} {shown[1]}")
    return found


@pytest.mark.parametrize(
    "declared, bound, wrong",
    [
        ("def f(timeout: int = 30)", "def f(timeout=30.0)", "timeout: declared 30 (int), bound 30.0 (float)"),
        ("def f(flag: bool = True)", "def f(flag=1)", "flag: declared True (bool), bound 1 (int)"),
        ("def f(branch: str | None)", "def f(branch=None)", "branch: declared no default, bound None"),
        ("def f(a, b)", "def f(b, a)", "parameter 0: declared a (positional or keyword), bound b"),
        ("def f(a, *, b)", "def f(a, b)", "parameter 1: declared b (keyword-only), bound b (positional or keyword)"),
        ("def f(a)", "def f(a, b=1)", "parameter 1: declared nothing, bound b"),
        ("def f(since: str = '7d', n: float = 0.5)", "def f(since='7d', n=0.5)", None),
    ],
)
def test_comparison_tells_apart_what_calls_tell_apart(declared, bound, wrong):
    found = differences(*(parameters_of(parse_declared(text)) for text in (declared, bound)))
    if wrong is None:
        assert found == []
    else:
        assert any(line.startswith(wrong) for line in found), found


@pytest.mark.parametrize("module_name", MODULES)
def test_declared_signatures_match_the_bindings(module_name):
    wrong = []
    for item in published(module_name):
        is_method, bound = binding_parameters(item.func, item.overload)
        declared = declared_parameters(item.func, item.overload)
        if is_method or item.role != "call":
            # The instance: passed by position, whatever the binding names it.
            if not declared or declared[0].name != "self":
                wrong.append(f"{item.where}: the first declared parameter is not self")
                continue
            declared, bound = declared[1:], bound[1:]
        wrong += [f"{item.where}: {d}" for d in differences(declared, bound)]
    assert not wrong, "\n".join(wrong)


# The installed stubs.


class Unqualified(ast.NodeTransformer):
    """typing.Any and Any, collections.abc.Sequence and Sequence: the stub generator shortens names."""

    def visit_Attribute(self, node):
        return ast.copy_location(ast.Name(node.attr, ast.Load()), node)


def annotations(node: ast.FunctionDef) -> list[str]:
    a = node.args
    params = a.posonlyargs + a.args + [a.vararg] + a.kwonlyargs + [a.kwarg]
    texts = [p.annotation for p in params if p is not None] + [node.returns]
    return [None if t is None else ast.unparse(Unqualified().visit(t)) for t in texts]


def stub_defs(tree: ast.Module) -> dict[tuple[str, str], ast.FunctionDef]:
    """The stub's defs by (qualified name, role); a property's getter and setter are told apart."""
    defs = {}

    def walk(body, prefix):
        for node in body:
            if isinstance(node, ast.ClassDef):
                walk(node.body, f"{prefix}{node.name}.")
            elif isinstance(node, ast.FunctionDef):
                role = "call"
                for decorator in node.decorator_list:
                    if isinstance(decorator, ast.Name) and decorator.id == "property":
                        role = "getter"
                    elif isinstance(decorator, ast.Attribute) and decorator.attr == "setter":
                        role = "setter"
                defs[(prefix + node.name, role)] = node

    walk(tree.body, "")
    return defs


def left_out_of_stubs(item: Published) -> bool:
    """The stub generator's rule: a name with one leading or trailing underscore is private."""
    name = item.qualname.rpartition(".")[2]
    return len(name) > 1 and ((name[0] == "_" and name[1] != "_") or (name[-1] == "_" and name[-2] != "_"))


def installed_stub(module_name: str) -> Path:
    module = importlib.import_module(module_name)
    return Path(module.__file__).parent / (module_name.rpartition(".")[2] + ".pyi")


@pytest.mark.parametrize("module_name", MODULES)
def test_installed_stub_parses_and_agrees_with_the_declared_signatures(module_name):
    stub = installed_stub(module_name)
    defs = stub_defs(ast.parse(stub.read_text(encoding="utf-8"), filename=str(stub)))
    wrong = []
    for item in published(module_name):
        node = defs.get((item.qualname, item.role))
        if node is None and left_out_of_stubs(item):
            continue
        if node is None:
            wrong.append(f"{item.where}: not in {stub.name}")
            continue
        text, _doc, defaults = item.func.__nb_signature__[item.overload]
        declared = parse_declared(text)
        found = differences(parameters_of(declared, defaults or ()), parameters_of(node), "in the stub")
        if annotations(declared) != annotations(node):
            found.append(f"annotations declared {annotations(declared)}, in the stub {annotations(node)}")
        wrong += [f"{item.where}: {d}" for d in found]
    assert not wrong, "\n".join(wrong)

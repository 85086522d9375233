"""Index a directory of Python files through the repository's insert methods, with the ast module.

Symbols: classes, functions, methods and module constants (upper-case names
assigned at module level), each with its signature, docstring and whether its
module exports it (named in __all__, or public when the module has no
__all__; a method when its class is exported and its name is public).
Edges are resolved by name only, to symbols of the same index:
"call" from a function or method to what it calls, "import" from a symbol to
an imported symbol it uses, "type" from a class to its bases (the edges a
type hierarchy follows) and "type_of" from a function to the classes named
in its annotations.

The walk leaves out the directories that the package's path filter skips
(.venv, node_modules, __pycache__, hidden folders such as .dq, ...). Module
names are the paths below the root, without a leading src/ when src is not a
package itself, so a src layout gives the names that its tests import.
Indexing again into the same file keeps the files whose content is unchanged
and replaces the others, so an index can be brought up to date in place.

    root = Path("my_project")
    # two folders below the root, where code search looks for the files
    repo = create_repository(root / ".dq" / "index" / "index.db")
    counts = index_directory(repo, root)

From the command line, at the checkout's root after `make install` (the package is built into its
venv), `.venv/bin/python examples/ast_index.py FOLDER` does the same for FOLDER and prints the
counts.
"""

from __future__ import annotations

import argparse
import ast
import hashlib
import os
import sys
from dataclasses import dataclass, field
from pathlib import Path

from dovra_quendel.models import Edge, File, Symbol
from dovra_quendel.storage.repository import Repository, create_repository
from dovra_quendel.utils.wendrell import should_skip_directory

SIGNATURE_CHARS = 120


@dataclass
class Module:
    """One parsed file: its dotted name, its tree and the names its imports bind."""

    path: str
    name: str
    tree: ast.Module
    imports: dict[str, str] = field(default_factory=dict)  # local name -> dotted name it stands for


def module_name(relative: Path, src_layout: bool = False) -> str:
    """pkg/mod.py -> "pkg.mod"; pkg/__init__.py -> "pkg"; in a src layout src/pkg/mod.py -> "pkg.mod"."""
    parts = list(relative.with_suffix("").parts)
    if src_layout and len(parts) > 1 and parts[0] == "src":
        parts.pop(0)
    if parts[-1] == "__init__":
        parts.pop()
    return ".".join(parts)


def python_files(root: Path, skip: frozenset[str] | set[str] = frozenset()) -> list[Path]:
    """The *.py files under root, relative to it and in path order, outside the directories that the
    path filter skips or that `skip` names. File names are not put to the filter: its directory rules
    would leave out every __init__.py."""
    found = []
    for folder, directories, names in os.walk(root):
        relative = Path(folder).relative_to(root)
        parent = relative.as_posix() if relative.parts else None
        directories[:] = [d for d in directories if d not in skip and not should_skip_directory(d, parent)]
        found += [relative / name for name in names if name.endswith(".py") and (Path(folder) / name).is_file()]
    return sorted(found)


def statements(body: list[ast.stmt]):
    """Every statement of a block and of the blocks nested in it (expressions are not entered)."""
    for node in body:
        yield node
        for name in ("body", "orelse", "finalbody"):
            block = getattr(node, name, None)
            if isinstance(block, list):
                yield from statements(block)
        for handler in getattr(node, "handlers", ()):
            yield from statements(handler.body)
        for case in getattr(node, "cases", ()):
            yield from statements(case.body)


def bound_imports(module: Module, is_package: bool) -> dict[str, str]:
    """Local name -> dotted name for every import of the module, at any depth."""
    package = module.name.split(".") if is_package else module.name.split(".")[:-1]
    bound = {}
    for node in statements(module.tree.body):
        if isinstance(node, ast.Import):
            for alias in node.names:
                if alias.asname:
                    bound[alias.asname] = alias.name
                else:
                    head = alias.name.split(".")[0]
                    bound[head] = head
        elif isinstance(node, ast.ImportFrom):
            base = package[: len(package) - node.level + 1] if node.level else []
            origin = ".".join(base + ([node.module] if node.module else []))
            for alias in node.names:
                if alias.name != "*":
                    bound[alias.asname or alias.name] = f"{origin}.{alias.name}" if origin else alias.name
    return bound


def exported_names(tree: ast.Module) -> set[str] | None:
    """The names a literal __all__ lists, or None when the module sets none."""
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(isinstance(t, ast.Name) and t.id == "__all__" for t in node.targets):
            try:
                return set(ast.literal_eval(node.value))
            except (ValueError, TypeError):
                return None
    return None


def top_level(body: list[ast.stmt]):
    """Statements at this level, including those under if, try and with blocks."""
    for node in body:
        if isinstance(node, (ast.If, ast.Try, ast.With)):
            for block in ("body", "orelse", "finalbody"):
                yield from top_level(getattr(node, block, []))
            for handler in getattr(node, "handlers", []):
                yield from top_level(handler.body)
        else:
            yield node


def signature(node: ast.AST, name: str) -> str:
    """The definition line as written (bases, parameters, return annotation), or a constant's assignment."""
    if isinstance(node, ast.ClassDef):
        bases = [ast.unparse(b) for b in node.bases] + [ast.unparse(k) for k in node.keywords]
        return f"class {name}({', '.join(bases)})" if bases else f"class {name}"
    if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
        text = f"{'async ' if isinstance(node, ast.AsyncFunctionDef) else ''}def {name}({ast.unparse(node.args)})"
        return text + (f" -> {ast.unparse(node.returns)}" if node.returns else "")
    text = f"{name} = {ast.unparse(node.value)}" if node.value else f"{name}: {ast.unparse(node.annotation)}"
    return text if len(text) <= SIGNATURE_CHARS else text[: SIGNATURE_CHARS - 3] + "..."


def symbols_of(module: Module, file_id: int) -> list[tuple[Symbol, ast.AST, str | None]]:
    """Each symbol of the module with its node and the FQN of its class (for methods)."""
    listed = exported_names(module.tree)
    found = []

    def add(node, name, kind, fqn, exported, owner=None):
        doc = None if kind == "constant" else ast.get_docstring(node)
        found.append((Symbol(None, file_id, name, kind, fqn, node.lineno, node.end_lineno, signature(node, name),
                             exported, doc), node, owner))

    def add_class(node, prefix, exported):
        fqn = f"{prefix}.{node.name}"
        add(node, node.name, "class", fqn, exported)
        for member in top_level(node.body):
            if isinstance(member, (ast.FunctionDef, ast.AsyncFunctionDef)):
                add(member, member.name, "method", f"{fqn}.{member.name}",
                    exported and not member.name.startswith("_"), owner=fqn)
            elif isinstance(member, ast.ClassDef):
                add_class(member, fqn, exported and not member.name.startswith("_"))

    for node in top_level(module.tree.body):
        names = []
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            names = [node.name]
        elif isinstance(node, ast.Assign):
            names = [t.id for t in node.targets if isinstance(t, ast.Name)]
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names = [node.target.id]
        for name in names:
            exported = name in listed if listed is not None else not name.startswith("_")
            if isinstance(node, ast.ClassDef):
                add_class(node, module.name, exported)
            elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                add(node, name, "function", f"{module.name}.{name}", exported)
            elif name.isupper():
                add(node, name, "constant", f"{module.name}.{name}", exported)
    return found


def dotted(expr: ast.expr) -> list[str] | None:
    """["a", "b", "c"] for the expression a.b.c; None for anything else."""
    parts = []
    while isinstance(expr, ast.Attribute):
        parts.append(expr.attr)
        expr = expr.value
    if not isinstance(expr, ast.Name):
        return None
    return [expr.id, *reversed(parts)]


def resolve(expr: ast.expr, module: Module, owner: str | None, known: dict[str, int]) -> tuple[int, bool] | None:
    """The id of the symbol an expression names, and whether the name came through an import."""
    parts = dotted(expr)
    if parts is None:
        return None
    head, rest = parts[0], parts[1:]
    if head in ("self", "cls") and owner and rest:
        candidates = [(f"{owner}.{rest[0]}", False)]
    elif head in module.imports:
        candidates = [(".".join([module.imports[head], *rest]), True)]
    else:
        candidates = [(".".join([module.name, *parts]), False)]
        if owner:
            candidates.append((".".join([owner, *parts]), False))
    for fqn, imported in candidates:
        if fqn in known:
            return known[fqn], imported
    return None


def edges_of(symbol_id: int, node: ast.AST, module: Module, owner: str | None, known: dict[str, int]) -> set:
    """(source id, target id, kind) for every name the symbol's node uses that resolves."""
    edges = set()

    def link(expr, kind):
        hit = resolve(expr, module, owner, known)
        if hit and hit[0] != symbol_id:
            edges.add((symbol_id, hit[0], kind))
            if hit[1]:
                edges.add((symbol_id, hit[0], "import"))

    if isinstance(node, ast.ClassDef):
        for base in node.bases:
            link(base, "type")
        return edges
    if not isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
        return edges
    annotations = [a.annotation for a in ast.walk(node.args) if isinstance(a, ast.arg) and a.annotation]
    for annotation in annotations + ([node.returns] if node.returns else []):
        for part in ast.walk(annotation):
            if isinstance(part, (ast.Name, ast.Attribute)):
                link(part, "type_of")
    for part in ast.walk(node):
        if isinstance(part, ast.Call):
            link(part.func, "call")
        elif isinstance(part, (ast.Name, ast.Attribute)) and isinstance(part.ctx, ast.Load):
            hit = resolve(part, module, owner, known)
            if hit and hit[1] and hit[0] != symbol_id:
                edges.add((symbol_id, hit[0], "import"))
    return edges


def stored_symbol_ids(repo: Repository, file_id: int, found: list) -> list[int] | None:
    """The ids of a stored file's symbols in the order of `found`, or None when the rows are not the ones
    this indexer would write now (another writer, or an older version of this indexer)."""
    # Ids grow in insertion order, so rows sorted by id stand in the order they were inserted.
    rows = sorted(repo.get_symbols_by_file(file_id), key=lambda symbol: symbol.id)
    if [(s.fqn, s.kind, s.start_line, s.end_line, s.signature, s.is_export, s.docstring) for s in rows] != [
            (s.fqn, s.kind, s.start_line, s.end_line, s.signature, s.is_export, s.docstring) for s, _, _ in found]:
        return None
    return [symbol.id for symbol in rows]


def forget(repo: Repository, path: str, rows: list[File]) -> None:
    """Removes a file's rows, its symbols and every edge into or out of them."""
    # Deleting a file leaves its edges behind, pointing at ids that no longer exist.
    for row in rows:
        repo.delete_edges_for_file(row.id)
    repo.delete_file_by_path(path)


def index_directory(repo: Repository, root: Path, skip: frozenset[str] | set[str] = frozenset()) -> dict[str, int]:
    """Indexes every *.py file under root (paths relative to it; directories that the path filter skips
    or that `skip` names are left out, files that do not parse are counted as skipped) and returns the
    counts of what the index holds for them afterwards.

    A file already stored under its path with the same content is kept as it is ("unchanged"); one
    whose content changed is deleted, with its symbols and edges, and inserted again ("replaced").
    Edges are resolved again over all the files, so edges into a replaced file come back. Stored files
    that are no longer under root stay in the index."""
    root = Path(root)
    src_layout = (root / "src").is_dir() and not (root / "src" / "__init__.py").exists()
    stored: dict[str, list[File]] = {}
    for file in repo.get_all_files():
        stored.setdefault(file.path, []).append(file)
    placed, skipped, unchanged, replaced = [], 0, 0, 0
    for relative in python_files(root, skip):
        path = root / relative
        source = path.read_bytes()
        old = stored.get(relative.as_posix(), [])
        try:
            tree = ast.parse(source, filename=str(path))
        except (SyntaxError, ValueError):
            skipped += 1
            if old:  # what it held before is no longer its content
                forget(repo, relative.as_posix(), old)
            continue
        module = Module(relative.as_posix(), module_name(relative, src_layout), tree)
        module.imports = bound_imports(module, path.name == "__init__.py")
        digest = hashlib.sha256(source).hexdigest()
        if len(old) == 1 and old[0].content_hash == digest:
            found = symbols_of(module, old[0].id)
            ids = stored_symbol_ids(repo, old[0].id, found)
            if ids is not None:
                unchanged += 1
                placed.append((module, [(symbol_id, *entry) for symbol_id, entry in zip(ids, found)]))
                continue
        if old:
            forget(repo, module.path, old)
            replaced += 1
        file_id = repo.insert_file(File(None, module.path, "python", digest, path.stat().st_mtime))
        found = symbols_of(module, file_id)
        repo.insert_symbols_batch([symbol for symbol, _, _ in found])
        # Ids grow in insertion order, so sorted ids pair with the list inserted.
        ids = sorted(symbol.id for symbol in repo.get_symbols_by_file(file_id))
        placed.append((module, [(symbol_id, *entry) for symbol_id, entry in zip(ids, found)]))

    # A name defined twice (in both branches of an if) resolves to its first definition.
    known: dict[str, int] = {}
    for _, found in placed:
        for symbol_id, symbol, _, _ in found:
            known.setdefault(symbol.fqn, symbol_id)
    edges = set()
    for module, found in placed:
        for symbol_id, _, node, owner in found:
            edges |= edges_of(symbol_id, node, module, owner, known)
    # Edges already stored are ignored by the insert: their pair and kind are unique.
    repo.insert_edges_batch([Edge(None, *edge) for edge in sorted(edges)])
    repo.clear_query_cache()  # cached callers and hierarchies may name what changed
    symbols = sum(len(found) for _, found in placed)
    return {"files": len(placed), "symbols": symbols, "edges": len(edges), "skipped": skipped,
            "unchanged": unchanged, "replaced": replaced}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="ast_index.py",
        description="Index the *.py files under FOLDER into FOLDER/.dq/index/index.db (made, or brought up to "
                    "date in place) and print the counts. A repository that create_repository opens on that "
                    "file answers for the code under FOLDER, code search included (it reads the files two "
                    "folders above the index file).",
        epilog="Run it with the checkout's venv: .venv/bin/python examples/ast_index.py FOLDER")
    parser.add_argument("folder", metavar="FOLDER", type=Path, help="the root of the code to index")
    root = parser.parse_args(argv).folder
    if not root.is_dir():
        parser.error(f"not a folder: {root}")
    database = root / ".dq" / "index" / "index.db"
    repo = create_repository(database)
    try:
        counts = index_directory(repo, root)
    finally:
        repo.close()
    print(f"{database}: {counts}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

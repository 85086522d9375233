"""The repository module as a whole: its load, records, class state and construction."""

from __future__ import annotations

import dataclasses
import gc
import logging
import subprocess
import sys
import textwrap
import weakref

import pytest

from dovra_quendel.storage import repository as repo_module
from dovra_quendel.storage.cache import QueryCache
from dovra_quendel.storage.database import Database
from dovra_quendel.storage.repository import (
    ApiEndpoint,
    CircularDependency,
    ComponentInfo,
    DeadSymbol,
    ExternalDependency,
    ImpactAnalysis,
    Reference,
    Repository,
    create_repository,
)

NEIGHBOURS = [
    ("dovra_quendel.plaudet", ["add_pagination_hint"]),
    ("dovra_quendel.models", ["AIUnderstanding", "Component", "Edge", "File", "Symbol"]),
    ("dovra_quendel.storage.cache", ["QueryCache"]),
    ("dovra_quendel.storage.database", ["Database"]),
    ("dovra_quendel.utils.language_filter", ["SOURCE_LANGUAGES"]),
]


def run_python(code: str) -> str:
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout


# --- Load ---------------------------------------------------------------------


def test_load_imports_neighbours_in_order_and_binds_them():
    out = run_python(
        """
        import builtins
        seen = []
        real_import = builtins.__import__
        neighbours = %r
        def spy(name, globals=None, locals=None, fromlist=(), level=0):
            if name in neighbours and fromlist:
                seen.append((name, list(fromlist)))
            return real_import(name, globals, locals, fromlist, level)
        builtins.__import__ = spy
        import dovra_quendel.storage.repository
        builtins.__import__ = real_import
        print(seen)
        """
        % {name for name, _ in NEIGHBOURS}
    )
    assert eval(out) == [(name, names) for name, names in NEIGHBOURS]
    for module, names in NEIGHBOURS:
        source = __import__(module, fromlist=names)
        for name in names:
            assert getattr(repo_module, name) is getattr(source, name)


@pytest.mark.parametrize(
    ("breakage", "error"),
    [
        # A neighbour that cannot be imported at all.
        ("sys.modules['dovra_quendel.plaudet'] = None", "ModuleNotFoundError"),
        # A name missing from a neighbour.
        (
            "import dovra_quendel.utils.language_filter as lf; saved = lf.SOURCE_LANGUAGES; del lf.SOURCE_LANGUAGES",
            "ImportError",
        ),
        # A neighbour whose own loading fails with an error of its own kind.
        (
            "sys.modules.pop('dovra_quendel.storage.cache', None)\n"
            "class Boom:\n"
            "    def find_spec(self, name, path=None, target=None):\n"
            "        if name == 'dovra_quendel.storage.cache':\n"
            "            raise ValueError('cache is broken')\n"
            "sys.meta_path.insert(0, Boom())",
            "ValueError",
        ),
    ],
)
def test_failed_load_raises_original_error_and_can_be_retried(breakage, error):
    out = run_python(
        f"""
        import sys
        {textwrap.indent(breakage, "        ").strip()}
        try:
            import dovra_quendel.storage.repository
        except BaseException as exc:
            print(type(exc).__name__)
            print(exc)
        import dovra_quendel.storage
        print("dovra_quendel.storage.repository" in sys.modules, hasattr(dovra_quendel.storage, "repository"))
        # Mend the neighbour, then import again.
        sys.modules.pop("dovra_quendel.plaudet", None)
        sys.meta_path[:] = [f for f in sys.meta_path if type(f).__name__ != "Boom"]
        import dovra_quendel.utils.language_filter as lf
        if not hasattr(lf, "SOURCE_LANGUAGES"):
            lf.SOURCE_LANGUAGES = saved
        from dovra_quendel.storage.repository import Repository, create_repository
        print(Repository.__name__, callable(create_repository))
        """
    )
    kind, message, absent, retried = out.splitlines()
    assert kind == error
    assert "Encountered an error" not in message
    assert absent == "False False"
    assert retried == "Repository True"


def test_missing_name_message_matches_the_import_statement():
    out = run_python(
        """
        import dovra_quendel.utils.language_filter as lf
        del lf.SOURCE_LANGUAGES
        for attempt in ("repository", "statement"):
            try:
                if attempt == "repository":
                    import dovra_quendel.storage.repository
                else:
                    from dovra_quendel.utils.language_filter import SOURCE_LANGUAGES
            except ImportError as exc:
                print((str(exc), exc.name, exc.path))
        """
    )
    ours, host = out.splitlines()
    assert ours == host


def test_logger_and_module_names():
    assert isinstance(repo_module.logger, logging.Logger)
    assert repo_module.logger.name == "dovra_quendel.storage.repository"
    assert repo_module.__name__ == "dovra_quendel.storage.repository"
    assert repo_module.__doc__
    assert Repository.__doc__ == "High-level data access for the index database."


# --- Records ------------------------------------------------------------------

RECORDS = [
    (Reference, ("file_path", "line", "context", "caller_symbol", "usage_type")),
    (ApiEndpoint, ("method", "path", "handler", "file_path", "line")),
    (ExternalDependency, ("name", "version", "dep_type")),
    (ComponentInfo, ("id", "name", "layer", "path_pattern", "file_count", "symbol_count")),
    (DeadSymbol, ("fqn", "name", "kind", "file", "line")),
    (CircularDependency, ("nodes", "type")),
    (
        ImpactAnalysis,
        (
            "fqn",
            "direct_callers",
            "transitive_callers",
            "affected_files",
            "affected_components",
            "affected_tests",
            "impact_score",
            "depth",
        ),
    ),
]


@pytest.mark.parametrize(("record", "names"), RECORDS, ids=[r.__name__ for r, _ in RECORDS])
def test_record_is_a_plain_mutable_dataclass(record, names):
    assert dataclasses.is_dataclass(record)
    assert tuple(f.name for f in dataclasses.fields(record)) == names
    assert record.__module__ == "dovra_quendel.storage.repository"
    values = [f"v{i}" for i in range(len(names))]
    by_position = record(*values)
    by_name = record(**dict(zip(names, values)))
    assert by_position == by_name
    assert by_position != tuple(values)
    assert repr(by_position).startswith(record.__name__ + "(")
    with pytest.raises(TypeError):
        hash(by_position)
    setattr(by_position, names[0], "changed")
    assert by_position != by_name
    with pytest.raises(TypeError):
        record(*values[:-1] if record is not Reference else values[:2])


def test_only_reference_has_defaults():
    ref = Reference("src/a.py", 3, "caller")
    assert ref.caller_symbol is None and ref.usage_type is None
    for record, _ in RECORDS:
        defaults = [f for f in dataclasses.fields(record) if f.default is not dataclasses.MISSING]
        assert len(defaults) == (2 if record is Reference else 0)


def test_records_of_different_types_with_equal_values_differ():
    values = ("a", "b", "c", "d", 1)
    assert ApiEndpoint(*values) != DeadSymbol(*values)
    assert ApiEndpoint(*values) == ApiEndpoint(*values)


# --- Class state and construction --------------------------------------------


def test_class_constants():
    assert Repository.DOC_EXTENSIONS == {".md", ".markdown", ".rst", ".txt", ".adoc", ".asciidoc"}
    assert Repository._VALID_SORT_BY == {"importance", "access_count", "target"}
    assert Repository._VALID_SCOPES == {"file", "class", "module", "project"}


def test_init_keeps_the_wrapper_and_makes_its_own_cache(tmp_path):
    db = Database(tmp_path / "x.db")
    first, second = Repository(db), Repository(db)
    assert first.db is db and second.db is db
    assert isinstance(first._query_cache, QueryCache)
    assert first._query_cache is not second._query_cache
    # __init__ neither connects nor creates the schema.
    with pytest.raises(RuntimeError, match="not connected"):
        first.get_file_count()
    db.connect()
    db.create_schema()
    first._query_cache.set("callers:1", "one")
    second._query_cache.set("callers:1", "two")
    second.clear_query_cache()
    assert first._query_cache.get("callers:1") == "one"
    assert second._query_cache.get("callers:1") is None
    db.close()


def test_stats_and_cache_stats_pass_through_unchanged():
    class Wrapper:
        stats = {"files": 3, "made_up": 7}

        def get_stats(self):
            return self.stats

    repository = Repository(Wrapper())
    assert repository.get_stats() is Wrapper.stats
    assert repository.get_query_cache_stats() == repository._query_cache.get_stats()


def test_create_repository_on_new_and_existing_file(tmp_path, monkeypatch):
    from dovra_quendel.models import File

    path = tmp_path / "deep" / "index.db"
    first = create_repository(path)
    assert set(first.get_stats().values()) == {0}
    first.insert_file(File(None, "a.py", "python", "h", 1.0))
    first.close()

    schema_calls = []
    real_schema = Database.create_schema
    monkeypatch.setattr(Database, "create_schema", lambda self: (schema_calls.append(self), real_schema(self)))
    again = create_repository(str(path))
    assert schema_calls == [again.db]
    assert again.db.db_path == path
    assert [f.path for f in again.get_all_files()] == ["a.py"]
    again.close()


def test_create_repository_failure_propagates(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("")
    with pytest.raises(OSError):
        create_repository(blocker / "index.db")


def test_db_attribute_is_fixed(repo):
    with pytest.raises(AttributeError):
        repo.db = None


def test_repository_in_a_reference_cycle_is_collected(tmp_path):
    class Wrapper:
        pass

    wrapper = Wrapper()
    repository = Repository(wrapper)
    wrapper.owner = repository
    gone = weakref.ref(wrapper)
    del wrapper, repository
    gc.collect()
    assert gone() is None

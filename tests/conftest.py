"""Shared fixtures: index databases in temporary folders, and a wrapper that records its calls.

Every database file lies two folders below tmp_path, which is thus the
repository root as code search derives it from the database's location.
"""

from __future__ import annotations

import signal
import sqlite3

import pytest
from hypothesis import settings

from dovra_quendel.storage.database import Database

# Speed is measured by the benchmarks, never by tests: no per-example deadline,
# so a slow or busy machine cannot fail a property test.
settings.register_profile("project", deadline=None)
settings.load_profile("project")


@pytest.fixture
def sigint_raises():
    """SIGINT raises KeyboardInterrupt during the test, as it does in an interactive session.

    A pytest started as a background job of a non-interactive shell inherits SIGINT ignored, and
    Python keeps it ignored: a test that interrupts itself would wait in vain.
    """
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


class RecordingDatabase:
    """Database wrapper that runs every call on a real wrapper and records it.

    `calls` holds (method, sql) for a statement passed alone and
    (method, sql, params) for one passed with its values, in call order.
    """

    def __init__(self, db):
        self.inner = db
        self.calls = []

    def __getattr__(self, name):
        return getattr(self.inner, name)

    def _run(self, method, sql, params):
        self.calls.append((method, sql, *params))
        return getattr(self.inner, method)(sql, *params)

    def execute(self, sql, *params):
        return self._run("execute", sql, params)

    def executemany(self, sql, *params):
        return self._run("executemany", sql, params)

    def fetchone(self, sql, *params):
        return self._run("fetchone", sql, params)

    def fetchall(self, sql, *params):
        return self._run("fetchall", sql, params)

    def statements(self):
        return [call[1] for call in self.calls]


@pytest.fixture
def repo(tmp_path):
    """A Repository over a new index database file made by create_repository."""
    from dovra_quendel.storage.repository import create_repository

    repository = create_repository(tmp_path / ".dq" / "index" / "index.db")
    yield repository
    repository.close()


@pytest.fixture
def few_variables(repo):
    """Lowers the `repo` connection's limit on bound parameters to just above the source-language list, so that
    a list of a few dozen items exceeds it; returns the limit."""
    from dovra_quendel.utils.language_filter import SOURCE_LANGUAGES

    limit = len(SOURCE_LANGUAGES) + 3
    repo.db.conn.setlimit(sqlite3.SQLITE_LIMIT_VARIABLE_NUMBER, limit)
    return limit


@pytest.fixture
def recorder(repo):
    """A RecordingDatabase over the `repo` fixture's open wrapper."""
    return RecordingDatabase(repo.db)


@pytest.fixture
def recorded_repo(recorder):
    """A second Repository over the same database whose calls `recorder` records."""
    from dovra_quendel.storage.repository import Repository

    return Repository(recorder)


@pytest.fixture
def db(tmp_path):
    """A connected database wrapper with the index schema, closed afterwards."""
    database = Database(tmp_path / ".dq" / "index" / "index.db")
    database.connect()
    database.create_schema()
    yield database
    database.close()


@pytest.fixture
def sample(db, tmp_path):
    """The shared sample index (see sample_index.py) in `db`, texts under tmp_path."""
    from sample_index import build_sample_index

    return build_sample_index(db, tmp_path)


@pytest.fixture(params=["beneath", "resolving"])
def confinement(request, monkeypatch):
    """Runs a test with files opened beneath the root by the kernel, and again judged in user space as on a kernel
    without openat2: the repository module's one switch sets the way of every reader of file text."""
    import dovra_quendel.storage.repository as module

    monkeypatch.setattr(module, "_CONFINE_BY_RESOLVING", request.param == "resolving")
    return request.param

"""Shared fixtures: a real index database in a temporary folder."""

from __future__ import annotations

import pytest

from dovra_quendel.storage.database import Database


@pytest.fixture
def db(tmp_path):
    """A connected database wrapper with the index schema, closed afterwards.

    The file lies two folders below tmp_path, which is thus the repository root
    as code search derives it from the database's location.
    """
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

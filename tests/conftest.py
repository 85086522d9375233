"""Shared fixtures: a real index database in a temporary folder."""

from __future__ import annotations

import pytest

from dovra_quendel.storage.database import Database


@pytest.fixture
def db(tmp_path):
    """A connected database wrapper with the index schema, closed afterwards."""
    database = Database(tmp_path / "index" / "index.db")
    database.connect()
    database.create_schema()
    yield database
    database.close()

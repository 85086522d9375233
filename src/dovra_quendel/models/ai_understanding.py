"""Cached understanding of code that agents store and recall."""

from __future__ import annotations

import json
from dataclasses import dataclass, field
from typing import Any, Sequence

VALID_SCOPES: list[str] = ["file", "class", "module", "project"]


@dataclass
class AIUnderstanding:
    """One stored understanding entry and whether its source is unchanged."""

    id: int | None
    scope: str
    target_path: str
    understanding: dict[str, Any] = field(default_factory=dict)
    source_hash: str | None = None
    created_at: str | None = None
    accessed_at: str | None = None
    access_count: int = 0
    fresh: bool = True

    @classmethod
    def from_row(cls, row: Sequence[Any], fresh: bool = True) -> "AIUnderstanding":
        id_, scope, target_path, text, source_hash, created_at, accessed_at, access_count = tuple(row)
        return cls(
            id=id_,
            scope=scope,
            target_path=target_path,
            understanding=json.loads(text) if text else {},
            source_hash=source_hash,
            created_at=created_at,
            accessed_at=accessed_at,
            access_count=access_count,
            fresh=fresh,
        )

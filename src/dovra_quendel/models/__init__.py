"""Records of the index: files, edges, components, understanding entries and symbols."""

from __future__ import annotations

from dataclasses import dataclass
from datetime import datetime
from typing import Any, Sequence

from dovra_quendel.models.ai_understanding import AIUnderstanding
from dovra_quendel.models.symbol import Symbol, SymbolKind

__all__ = ["AIUnderstanding", "Component", "Edge", "File", "Symbol", "SymbolKind"]


@dataclass
class File:
    """One indexed file."""

    id: int | None
    path: str
    language: str | None
    content_hash: str | None
    file_mtime: float | None
    component_id: int | None = None
    indexed_at: datetime | None = None

    @classmethod
    def from_row(cls, row: Sequence[Any]) -> "File":
        id_, path, language, content_hash, file_mtime, component_id, indexed_at = tuple(row)
        if isinstance(indexed_at, str):
            indexed_at = datetime.fromisoformat(indexed_at)
        return cls(id_, path, language, content_hash, file_mtime, component_id, indexed_at)


@dataclass
class Edge:
    """A directed relation between two symbols."""

    id: int | None
    source_id: int
    target_id: int
    kind: str

    @classmethod
    def from_row(cls, row: Sequence[Any]) -> "Edge":
        id_, source_id, target_id, kind = tuple(row)
        return cls(id_, source_id, target_id, kind)


@dataclass
class Component:
    """An architectural component of the repository."""

    id: int | None
    name: str
    layer: str | None
    path_pattern: str | None

    @classmethod
    def from_row(cls, row: Sequence[Any]) -> "Component":
        id_, name, layer, path_pattern = tuple(row)
        return cls(id_, name, layer, path_pattern)

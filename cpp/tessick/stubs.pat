# The records are host dataclasses, which stubgen lists by their internals.
\.ContextPack$:
    @dataclass
    class ContextPack:
        """A token-budgeted context pack for a coding task."""
        symbols: list[dict[str, Any]] = field(default_factory=list)
        files: list[str] = field(default_factory=list)
        recommendations: list[str] = field(default_factory=list)
        tokens_used: int = 0
        indexing_in_progress: bool = False
        progress: int = 100

        def to_dict(self) -> dict[str, Any]:
            """The pack as a map of five keys (progress left out)."""

\.RankedSymbol$:
    @dataclass
    class RankedSymbol:
        """A symbol with its relevance score for ranking."""
        symbol: Symbol
        score: float
        file_path: str | None = None

\.ContextBuilder\.KIND_WEIGHTS$:
    KIND_WEIGHTS: dict[str, float]

\.ContextBuilder\.KIND_PRIORITY$:
    KIND_PRIORITY: dict[str, int]

\.tessick\.__prefix__$:
    from dataclasses import dataclass, field
    from typing import Any

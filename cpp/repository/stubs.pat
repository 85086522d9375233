# The records are host dataclasses, which stubgen lists by their internals.
\.Reference$:
    @dataclass
    class Reference:
        """A reference to a symbol from another location."""
        file_path: str
        line: int
        context: str
        caller_symbol: dict[str, Any] | None = None
        usage_type: str | None = None

\.ApiEndpoint$:
    @dataclass
    class ApiEndpoint:
        """An API endpoint definition."""
        method: str
        path: str
        handler: str
        file_path: str
        line: int

\.ExternalDependency$:
    @dataclass
    class ExternalDependency:
        """An external dependency."""
        name: str
        version: str
        dep_type: str

\.ComponentInfo$:
    @dataclass
    class ComponentInfo:
        """Component with computed statistics."""
        id: int
        name: str
        layer: str
        path_pattern: str
        file_count: int
        symbol_count: int

\.DeadSymbol$:
    @dataclass
    class DeadSymbol:
        """A symbol that nothing in the index uses (dead code)."""
        fqn: str
        name: str
        kind: str
        file: str
        line: int

\.CircularDependency$:
    @dataclass
    class CircularDependency:
        """A cycle in the dependency graph."""
        nodes: list[str]
        type: str

\.ImpactAnalysis$:
    @dataclass
    class ImpactAnalysis:
        """Result of analyzing the impact of changing a symbol."""
        fqn: str
        direct_callers: list[dict[str, Any]]
        transitive_callers: list[dict[str, Any]]
        affected_files: list[str]
        affected_components: list[str]
        affected_tests: list[str]
        impact_score: float
        depth: int

\.Repository\.DOC_EXTENSIONS$:
    DOC_EXTENSIONS: frozenset[str]

\.repository\.__prefix__$:
    from dataclasses import dataclass

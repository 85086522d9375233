# ToolDescription is a frozen dataclass made at load; stubgen would list the
# generated methods instead of the fields.
\.sorrance\.ToolDescription$:
    @dataclasses.dataclass(frozen=True)
    class ToolDescription:
        """Extended tool description with guidance for AI agents."""

        short: str
        why: str
        when: str
        prefer_over: str | None = None
        how: str | None = None

        @property
        def full(self) -> str: ...

        @property
        def annotations(self) -> dict[str, str]: ...

\.sorrance\.SORRANCE$:
    SORRANCE: dict[str, ToolDescription]

\.sorrance\.__prefix__$:
    import dataclasses

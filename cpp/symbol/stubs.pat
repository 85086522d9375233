# The kind names are texts; stubgen would print them as bare names.
\.SymbolKind$:
    SymbolKind: TypeAlias = Literal["class", "function", "method", "variable", "constant", "interface", "module", "enum", "type", "file"]

\.symbol\.__prefix__$:
    from typing import Literal, TypeAlias

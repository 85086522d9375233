"""Languages whose files count as source code."""

SOURCE_LANGUAGES: tuple[str, ...] = (
    "python",
    "javascript",
    "typescript",
    "java",
    "go",
    "rust",
    "c",
    "cpp",
    "csharp",
    "ruby",
    "php",
    "kotlin",
    "swift",
    "scala",
    "dart",
    "lua",
    "elixir",
    "haskell",
)

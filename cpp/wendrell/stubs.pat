# The name sets hold texts; stubgen sees only the container type.
\.ALWAYS_SKIP_DIRS$:
    ALWAYS_SKIP_DIRS: frozenset[str]

\.ALLOWED_HIDDEN_DIRS$:
    ALLOWED_HIDDEN_DIRS: frozenset[str]

\.GITHUB_ALLOWED_SUBDIRS$:
    GITHUB_ALLOWED_SUBDIRS: frozenset[str]

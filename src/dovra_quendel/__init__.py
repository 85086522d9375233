"""Native core of the code-index service: index data access, analyses and tool answers."""

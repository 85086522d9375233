"""Utilities: git history, path rules and the source-language table."""

"""Index storage: the database wrapper, the query cache and the repository."""

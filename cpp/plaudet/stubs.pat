# The record types sit one module deeper than stubgen imports them.
\.plaudet\.__prefix__$:
    import dovra_quendel.storage.repository

\.EMPTY_TOOL_RESPONSES$:
    EMPTY_TOOL_RESPONSES: dict[str, dict[str, Any]]

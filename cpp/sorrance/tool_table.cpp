// The descriptions of the 36 MCP tools, written for the agents that call them.
//
// Parameters and defaults follow the operations behind each tool; the two
// paging notes are fixed sentences that several texts share.
#include "sorrance/tool_table.hpp"

namespace dq::sorrance {

namespace {

// Adjacent string literals splice this sentence into a text at compile time, so the sentence
// itself carries no leading or trailing space and the literals on either side supply them, as in
// "kind='class'). " DQ_LONG_PAGING " Each symbol". The rows of get_api_endpoints, list_files,
// search_code and get_hotspots use it. get_recent_changes and get_branch_diff write out a longer
// version of their own, with limit details inside the parentheses, so changing this macro leaves
// those two texts as they are.
#define DQ_LONG_PAGING \
    "Supports pagination: use offset and limit params. Response includes total_count, truncated, has_more, and offset."
// The shorter paging sentence names only total_count and truncated, without has_more and offset.
// The search_symbols and get_callers rows splice it in, with spaces supplied by the neighbouring
// literals, as for the long form. get_dead_code states only "Supports pagination." and uses
// neither macro. Both macros are undefined right after the table, so no other file can see them.
#define DQ_SHORT_PAGING \
    "Supports pagination: use offset and limit params. Response includes total_count and truncated flag."

// Each row holds six strings in this order: the tool name, then the texts that make_tool_table
// passes on as a record's short, why, when, prefer_over and how. The name must be unique, because
// it keys SORRANCE and, upper-cased (index_status becomes INDEX_STATUS), names a module attribute,
// and a repeated name would overwrite the earlier record in both places. All 36 rows fill
// prefer_over and how with non-empty text, so every record's `full` has all four labelled lines.
// Raw literals keep their line breaks and quotes, and a plain "\\_" becomes the single backslash
// of 'my\_name'.
constexpr ToolRow kRows[] = {
    {"index_status",
     "Get current index service status, health, and last indexing info.",
     "**CALL THIS FIRST** before using other tools. Check if the codebase index is ready. Provides health metrics, "
     "indexing progress, and performance info from the last completed index.",
     "Before starting a coding session to verify index is available. When tools return empty results to diagnose if "
     "indexing is incomplete. To check when the index was last updated and how long it took.",
     "Manually checking file timestamps or guessing index state.",
     "No parameters needed. Returns status (ready/indexing/error), file count, symbol count, health score, and "
     "last_index info (type, duration, files processed, files/second). **Always check index_status first**, then "
     "proceed with other tools."},

    {"build_context_pack",
     "Build token-budgeted context for a coding task.",
     "Automatically selects the most relevant symbols and files for your task within a specified token budget. Saves "
     "significant tokens compared to reading files manually.",
     "**USE THIS EARLY** when starting a new coding task to get oriented before reading files. When you need to "
     "understand which parts of the codebase are relevant without exhaustive searching.",
     "Manual grep/file reading when exploring unfamiliar code. Multiple search_symbols calls when you need holistic "
     "context.",
     "Describe your task naturally (e.g., 'fix authentication bug in login flow'). Set token_budget based on how much "
     "context you need (default 800). Use component_filter to focus on specific areas. Use prefer_kinds to prioritize "
     "specific symbol types (e.g., prefer_kinds=['class', 'function'] to get high-level architecture context instead "
     "of variable details). **WORKFLOW:** index_status → build_context_pack → search_symbols for specific names → "
     "get_symbol/get_file_symbols for details."},

    {"search_symbols",
     "Search symbols by name or pattern.",
     "Instant search of the pre-built index. Uses far fewer tokens than grep: returns structured metadata (name, "
     "location, signature, docstring) instead of file content.",
     "Finding functions, classes, methods or variables by name or pattern. Locating a definition before reading any "
     "file.",
     "grep or reading files to find where something is defined.",
     "Uses SQL LIKE matching, NOT regular expressions: '%' matches any sequence of characters and '_' matches exactly "
     "one character; put a backslash before either to match it literally (query='my\\_name'). Alternatives such "
     "as 'A|B' are not supported: make one call per name. Without wildcards the name must match as a whole (ASCII letter "
     "case ignored). Examples: query='%auth%' (infix), query='get%' (prefix), query='%Handler' (suffix). Filter with "
     "kind (function, class, method, constant, variable, interface). " DQ_SHORT_PAGING " Each result has fqn, file "
     "path, line, signature, docstring (Python docstrings, JSDoc, Javadoc, XML doc comments, RDoc, PHPDoc) and "
     "docstring_truncated (true when the docstring exceeds 500 characters and was cut). **FILE TYPES:** with kind set "
     "only source code is searched (no markdown, json or yaml); without kind every indexed file is searched, so leave "
     "kind out to find markdown headings. **WORKFLOW:** search_symbols → get_symbol → get_references."},

    {"get_symbol",
     "Get detailed information about a symbol by its fully qualified name (FQN).",
     "Returns a symbol's complete metadata (location, signature, docstring, export status) without reading its file.",
     "After search_symbols found the symbol you need. When you have an FQN from get_references or another tool's "
     "results.",
     "Reading the whole file to inspect one symbol. grep for its definition.",
     "Pass fqn exactly as search_symbols or get_references returned it. The response includes start_line, end_line, "
     "signature, docstring, docstring_truncated and is_export."},

    {"get_references",
     "Find all references to a symbol across the codebase.",
     "Finds every use of a symbol (calls, imports, type annotations, inheritance), so you know what a change touches "
     "before refactoring.",
     "Before renaming or changing a function or class. When tracing how data flows through the code.",
     "grep, which matches text, not semantic references. Searching file by file.",
     "Pass the symbol's fqn. Each reference has file, line, a context snippet, the caller symbol and usage_type (call, "
     "import, type_annotation, inheritance); the response adds total_count and usage_counts by type. **COMBINE WITH:** "
     "analyze_impact for transitive callers, get_callers for the call hierarchy alone."},

    {"get_components",
     "List detected architectural components in the codebase.",
     "Gives a high-level map of the architecture: its layers, modules and their sizes.",
     "When first exploring a codebase. When deciding where to focus.",
     "Browsing directories or reading README files to guess the structure.",
     "No parameters needed. Returns each component's name, layer (api, service, data, ...), path_pattern, file_count "
     "and symbol_count. **COMBINE WITH:** get_dependencies and find_circular_dependencies."},

    {"get_api_endpoints",
     "List exported symbols that serve as API entry points.",
     "Shows the public interfaces of the codebase: controllers, exported functions and route handlers.",
     "When using the codebase from outside or integrating with it. When mapping HTTP endpoints to the code that "
     "serves them.",
     "grep for controllers or route decorators.",
     "Filter with kind (e.g., kind='function' or kind='class'). " DQ_LONG_PAGING " Each symbol comes with fqn, "
     "signature, file location and component. Only source code files are listed (no markdown, json or yaml)."},

    {"get_dependencies",
     "List cross-component dependencies within the codebase.",
     "Shows how components depend on each other, revealing coupling and cycles and guiding refactoring plans.",
     "When assessing architecture health. Before moving code between components.",
     "Tracing imports by hand.",
     "Optionally filter by source component. Each dependency has source, target and count. **ARCHITECTURE AUDIT:** "
     "get_components → get_dependencies → find_circular_dependencies."},

    {"force_reindex",
     "Trigger manual reindex of the repository.",
     "Brings the index up to date after changes made outside the editor (git pull, branch switch) and recovers from "
     "indexing errors.",
     "After git operations that changed many files. When index_status shows errors or stale data.",
     "Restarting the MCP server. Waiting for the file watcher to catch up.",
     "Call with no parameters for a full reindex. Pass paths (an array of file paths) to reindex specific files only. "
     "Set clear_existing=true to rebuild the index from scratch (default false). Runs in the background: check "
     "index_status for progress."},

    {"get_file_symbols",
     "Get all symbols defined in a file without reading the entire file content.",
     "Gives a file's outline with docstrings for about a tenth of the tokens of reading the file.",
     "When learning a file's structure. When looking for a symbol in a file you already know.",
     "Reading a whole file just for its names and signatures. grep inside a file.",
     "Pass path relative to the repository root. Filter with kinds, a list (e.g., kinds=['function', 'class', "
     "'constant']); set include_private=false for public symbols only (default true). Symbols come with docstrings "
     "(same conventions as search_symbols) and docstring_truncated. **TIP:** if you only know the file name, first "
     "call list_files with pattern='**/filename.py' to get its full path."},

    {"get_definition",
     "Find where a symbol is defined (go-to-definition).",
     "Resolves a name to its definition with confidence scores; the matches of an ambiguous name are ranked by "
     "context.",
     "When you see a symbol in use and need its implementation.",
     "search_symbols when you know where the name is used. grep for 'def symbolname' or 'class symbolname'.",
     "Pass the symbol name; add context_file (the file where the name is used) to disambiguate. Returns definitions "
     "ranked by confidence score. **NAVIGATION:** get_definition → get_symbol → get_file_symbols → get_callers."},

    {"get_callers",
     "Find all functions that call a given symbol (call hierarchy).",
     "Walks the call graph upward, over several levels if you ask.",
     "When you need to know how a function is reached. Before changing a function, to find the callers to update.",
     "get_references when you only want the callers.",
     "Pass the target symbol's fqn; set depth=2 or more to include callers of callers (default 1, direct callers "
     "only). " DQ_SHORT_PAGING " Each caller has fqn, location (file, line) and depth. **vs get_references:** "
     "get_callers lists calls only. **vs analyze_impact:** get_callers is lightweight; analyze_impact gives the full "
     "blast radius with files, components and tests."},

    {"list_files",
     "List indexed files with filtering by path, pattern, or component.",
     "Lists indexed files, with their components, straight from the index without walking the file system.",
     "Finding a file's full path from its name. Listing all files of a directory, pattern or component. Checking "
     "whether a file is indexed.",
     "ls and find. A glob tool when you need symbol counts.",
     "pattern='**/filename.py' finds a file anywhere. Patterns use fnmatch syntax: '*', '**', '?', character sets "
     "'[abc]' and negated sets '[!abc]'; no brace expansion ('{a,b}'). The index holds source files (.py, .js, .ts, "
     ".go, .rs, .java, .cs, ...) and configuration files (.csproj, package.json, Dockerfile, Makefile, ...). "
     DQ_LONG_PAGING " Filter by path_prefix, pattern or component; set include_stats=true for symbol counts."},

    {"get_file_imports",
     "Get all imports for a file, separating internal and external dependencies.",
     "Shows what a file depends on: local modules and external packages.",
     "Before modifying a file. When checking how a file uses a library.",
     "Parsing import statements by hand. grep for import lines.",
     "Pass the file path. Internal imports come resolved to indexed file paths; external dependencies are listed as "
     "package names."},

    {"search_code",
     "Search for code patterns in indexed files with optional regex support.",
     "Full-text search with context lines, faster than grep on large codebases.",
     "Finding code patterns, string literals, comments and TODO/FIXME markers. Finding usages that symbol references "
     "miss.",
     "grep for large searches.",
     "Matches the query literally by default (is_regex=false). Set is_regex=true for regular expressions; then '.', "
     "'*', '+' and '?' must be escaped to match themselves. Searches every indexed file type by default; "
     "source_only=true leaves out documentation files (.md, .txt, .rst, .adoc). " DQ_LONG_PAGING " Narrow with "
     "file_pattern and component; context_lines sets the lines shown around each match (default 2)."},

    {"get_recent_changes",
     "Get files changed in a time period with optional symbol info.",
     "Shows what changed recently, for code review or catching up on work done by others.",
     "When you need the changes since you last worked on the code. When finding the active areas of development.",
     "git log with git diff, which know nothing of the symbol index.",
     "Set since to a time specification such as '7d', '24h' or an ISO date (default '7d'). Set include_symbols=true "
     "for the changed functions and classes. Supports pagination: use offset and limit params (limit=files per page, "
     "default 50; the 500 newest commits of the period are analyzed). Response includes total_count, truncated, "
     "has_more, and offset. **CHANGE ANALYSIS:** get_recent_changes for commits, get_hotspots for churn, "
     "get_branch_diff for PR review."},

    {"get_hotspots",
     "Get files with most changes (churn hotspots) to identify risky areas.",
     "Files that change often tend to be defect-prone and complex: hotspots show where the risk is.",
     "When prioritizing code review or testing. When planning technical debt reduction.",
     "Analyzing git log by hand.",
     "Set the time window with since (default '30d'). Set group_by='component' for an architecture-level view "
     "(default 'file'). " DQ_LONG_PAGING " **RISK ASSESSMENT:** combine with get_dead_code and get_tests_for."},

    {"get_branch_diff",
     "Get diff between two branches with optional symbol info.",
     "Lists every file changed between two branches, for PR review.",
     "When reviewing a feature branch before merge. When writing a PR description.",
     "git diff, which knows nothing of the symbol index.",
     "Set base_branch (default 'main') and optionally head_branch (default: the current branch). Set "
     "include_symbols=true for the affected functions and classes. Supports pagination: use offset and limit params "
     "(default limit=50). Response includes total_count, truncated, has_more, and offset. **PR REVIEW:** "
     "get_branch_diff → analyze_impact on modified symbols → get_tests_for on changed files."},

    {"get_type_hierarchy",
     "Get type hierarchy (parents/children) for a class or interface.",
     "Shows inheritance in both directions: what a type extends or implements, and what derives from it.",
     "Before changing a class, to see what inherits from it. When finding all implementations of an interface.",
     "grep for extends or implements.",
     "Pass the class or interface fqn. Set direction='ancestors', 'descendants' or 'both' (default 'both') and depth, "
     "the number of levels to follow (default 3). Page with offset and limit (default 50). The response includes "
     "ancestors_total_count, ancestors_has_more, descendants_total_count and descendants_has_more."},

    {"get_related_files",
     "Find files related to a given file by various heuristics (tests, configs, imports).",
     "Finds the tests, configuration and imported files around a file.",
     "When looking for the tests of a source file. When looking for the configuration of a module.",
     "Guessing where tests or configuration live.",
     "Pass the source file path. Narrow with relationship_types, a list of 'test', 'config', 'import' and "
     "'companion' (default: all); files that this file imports are reported as 'imports'. **vs get_tests_for:** "
     "get_related_files for broad discovery, get_tests_for for test files with import details."},

    {"find_similar",
     "Find symbols structurally similar to the given symbol.",
     "Finds symbols of similar structure: repeated patterns, duplicates and candidates for a shared abstraction.",
     "When looking for near-duplicate code. When planning to consolidate similar functions.",
     "Comparing code by hand.",
     "Pass a symbol's fqn. similarity_threshold ranges from 0.0 to 1.0 (default 0.5); higher values keep only closer "
     "matches. **REFACTORING:** find_similar → analyze_impact on each match → get_tests_for."},

    {"get_dead_code",
     "Find unused symbols (dead code) in the codebase.",
     "Finds symbols that nothing references: candidates for removal.",
     "When cleaning up before a release. When auditing codebase size.",
     "grep for functions that nothing calls. Coverage analysis.",
     "Exports, tests and entry points (main) are left out, and so are constants, variables and dunder names. Filter "
     "with component. Supports pagination. "
     "**CODE HEALTH AUDIT:** get_dead_code with find_circular_dependencies and get_hotspots."},

    {"find_circular_dependencies",
     "Detect circular dependencies in the codebase.",
     "Circular dependencies cause tight coupling, hard testing and initialization problems.",
     "When checking architecture health. When facing import or initialization errors. When enforcing layering.",
     "Tracing imports by hand.",
     "Set level='file' or level='component' (default 'component'). Each cycle comes as an ordered list along the "
     "dependency chain. **COMBINE WITH:** get_components, get_dependencies and get_dead_code."},

    {"analyze_impact",
     "Analyze the impact of changing a symbol across the codebase.",
     "Shows the blast radius of a change: direct and transitive callers, affected files and components.",
     "When planning a refactoring. When assessing the risk of a PR. When deciding whether to fix or deprecate.",
     "grep, which misses transitive impact. get_callers, which by default lists direct callers only.",
     "Pass the fqn of the symbol you are changing. depth=1 for direct impact, depth=3 for typical analysis "
     "(default), depth=5 for a comprehensive review. Set include_tests=true for the affected tests (default false). "
     "Combines get_callers, get_references and file and component mapping in one call; use those simpler tools for "
     "quick lookups."},

    {"get_duplicate_code",
     "Find duplicate/similar code across the codebase.",
     "Duplicated code multiplies maintenance and invites inconsistent bug fixes.",
     "**CODE REVIEW:** check whether new code repeats existing code. **CODEBASE HEALTH:** together with get_dead_code "
     "and find_circular_dependencies. **DRY REFACTORING:** find candidates to extract into shared functions. "
     "**ONBOARDING:** learn the patterns that repeat across the codebase.",
     "Manual inspection. find_similar, which compares one symbol, not the whole codebase. Text diff tools.",
     "Returns groups of similar symbols with similarity scores. Set similarity_threshold (default 0.7), min_lines to "
     "skip trivial code (default 5), source_only=true to leave out test files (paths containing 'test', default "
     "false). **RECOMMENDED WORKFLOW:** get_dead_code first → get_duplicate_code with source_only=true; with "
     "get_hotspots, fix duplicates in often-changed files first; in PR review, combine with get_branch_diff."},

    {"get_tests_for",
     "Find test files that cover a source file.",
     "Tells you which tests to run after changing a source file: the test files that import its symbols.",
     "After changing a source file. When an API changes and you need the tests that use it.",
     "grep for test file names, which misses indirect imports. Running the whole test suite. get_related_files, "
     "which returns more than tests.",
     "Pass the source file path. Set include_indirect=true to add the tests of files that import this file (default "
     "false). Lists test files with the symbols they import. **TEST WORKFLOW:** get_tests_for → get_code_for_test. "
     "For refactoring, use analyze_impact with include_tests=true instead."},

    {"get_code_for_test",
     "Find source files covered by a test file.",
     "Shows what a test file covers: the reverse of get_tests_for.",
     "When reviewing test coverage. When debugging a failing test.",
     "Reading a test's imports by hand.",
     "Pass the test file path. Lists the source files with the symbols the test imports. **DEBUGGING FAILED TESTS:** "
     "get_code_for_test → get_recent_changes."},

    {"get_tool_performance_stats",
     "Get performance metrics for all MCP tools.",
     "Finds slow operations and latency problems.",
     "When responses are slow. When monitoring how tools are used.",
     "Timing calls by hand.",
     "No parameters needed. For each tool returns call_count, avg_ms, p95_ms, min_ms, max_ms (execution time in "
     "milliseconds) and error_count."},

    {"store_understanding",
     "Store your analyzed understanding of code for future recall.",
     "Saves re-reading files from one agent conversation to the next: later accesses cost 80-90% fewer tokens.",
     R"txt(Store understanding ONLY when ALL of these hold:
1. High confidence: you read and understood the actual source code, not just names or signatures.
2. Verified facts only: everything stored was checked in the code; put doubts in confidence_notes.
3. Meaningful analysis: the code took real effort to understand, typically files over 50 lines.
4. Right timing: you have finished the analysis, not partway through it.

Do NOT store:
- Guesses based on file or function names.
- Trivial files (re-exports, constants, simple configuration).
- Code you only skimmed.
- Details that change with every edit (line numbers, exact counts).)txt",
     "Keeping the analysis only in the conversation, where it is lost when the conversation ends.",
     R"txt(Required:
- scope: "file", "class", "module" (a directory) or "project" (the whole repository)
- target: the file path; for a class "path::ClassName"; for a module the directory path; for the project "project"
- purpose: what the code is for, in 1-2 sentences
- importance: "critical", "high", "medium" or "low"
Recommended:
- key_points: 2-5 essential facts
- dependencies: what the code relies on
- gotchas: pitfalls and non-obvious behavior
Optional:
- patterns: design patterns in use
- related_to: related targets (recall_understanding with include_related=true follows them)
- confidence_notes: what you are unsure about
- analysis: free-form detailed analysis

Example (file):
store_understanding(scope="file", target="src/auth/oauth.py", purpose="OAuth2 login flow for external identity providers.", importance="high", key_points=["Tokens are refreshed 60s before expiry", "The state parameter guards against CSRF"], dependencies=["src/auth/session.py", "requests"], gotchas=["The callback URL must match the provider configuration exactly"])

Example (class):
store_understanding(scope="class", target="src/auth/oauth.py::OAuthClient", purpose="Client for one OAuth2 provider.", importance="medium", key_points=["One instance per provider"], analysis="""Flow:
1. authorize_url() builds the redirect with a fresh state
2. exchange_code() trades the code for tokens
3. refresh() renews tokens before they expire""")txt"},

    {"recall_understanding",
     "Retrieve previously stored understanding of code.",
     "Uses about 90% fewer tokens than reading the file again, and the understanding persists from one conversation "
     "to the next.",
     R"txt(ALWAYS call recall_understanding before reading a file, then act on the response:
- found=true, fresh=true: use the cached understanding instead of reading the file.
- found=true, fresh=false: the source changed since caching; read the file, then store_understanding to update the cache.
- found=false: read and analyze the file, then store_understanding.
Freshness comes from comparing the stored source_hash with the current hash of the file.)txt",
     "Re-reading or re-analyzing code that you or another agent already understood.",
     R"txt(Target forms:
- file: "src/auth/oauth.py"
- class: "src/auth/oauth.py::OAuthClient" (file path, "::", class name)
- module: "src/auth" (a directory path)
- project: "project" (the whole repository)
Set include_related=true to also get the understanding of each target listed in related_to.

Response:
{"found": true, "fresh": true, "scope": "file", "target": "src/auth/oauth.py", "understanding": {"purpose": "...", "importance": "high", ...}, "cached_at": "2024-01-15 10:30:00", "access_count": 3})txt"},

    {"get_understanding_stats",
     "Get statistics about the AI understanding cache.",
     "Shows what is already cached (targets, importance, freshness), so you recall instead of re-reading; most useful "
     "when you start work.",
     R"txt(Use it:
- At the start of work, to discover which files already have cached understanding.
- To find stale entries (fresh=false) that need a refresh.
- To prioritize by importance (critical, high, medium, low).
- To filter by path or scope.)txt",
     "Guessing what is cached. Calling recall_understanding at random.",
     R"txt(Returns statistics plus the cached targets grouped by scope.
Parameters:
- limit: entries per page (default 50, max 200)
- offset: entries to skip (default 0)
- filter: keep targets whose path contains this text (case-insensitive by default)
- scope: "file", "class", "module" or "project"
- sort_by: "importance" (default), "access_count" or "target"
- include_fresh: report freshness per entry (default true)
- case_insensitive: match filter without regard to case (default true)

Examples:
- get_understanding_stats()
- get_understanding_stats(filter="auth")
- get_understanding_stats(scope="class")
- get_understanding_stats(sort_by="access_count")
- get_understanding_stats(limit=20, offset=20)
- get_understanding_stats(include_fresh=false)
- get_understanding_stats(filter="API", case_insensitive=false)

Response:
{"total": 120, "offset": 0, "has_more": true, "truncated": true, "by_scope": {"file": {"count": 80, "avg_accesses": 2.5, "entries": [{"target": "src/auth/oauth.py", "importance": "high", "access_count": 5, "fresh": true}, ...]}, ...}, "hint": "Showing 50 of 120 entries. Use offset/limit to paginate."}

Notes:
- fresh is left out of the entries when include_fresh=false.
- truncated mirrors has_more.
- An invalid sort_by or scope raises a ValueError that lists the valid options.)txt"},

    {"invalidate_understanding",
     "Manually invalidate cached understanding entries.",
     "Forces a refresh when a cached understanding is wrong although the file hash did not change, or after major "
     "refactors.",
     R"txt(Invalidate when:
- A cached understanding is wrong or outdated.
- A module was deleted or moved.
- Maintenance: clearing entries you no longer trust.
Automatic invalidation needs no call: file entries turn stale when the file hash changes, and module entries are removed when their directory is deleted.)txt",
     "Waiting for automatic invalidation, which misses changes that leave the file hash unchanged.",
     R"txt(Pass target and, optionally, scope:
- "file": the entry for exactly this path
- "class": the class entries of this file
- "module": the module entry and everything under it
- "all" or omitted: all matching entries

Examples:
- invalidate_understanding(target="src/auth/oauth.py", scope="file")
- invalidate_understanding(target="src/auth", scope="module")

Response: {"invalidated": 3, "target": "src/auth"})txt"},

    {"build_delta_context_pack",
     "Build token-budgeted context pack focused on changes between branches.",
     "PR review and incremental changes use the most tokens; a delta pack covers only what changed.",
     "Before reviewing a PR or the changes on a branch.",
     "build_context_pack for change-focused analysis. get_branch_diff when you also need the callers of changed code.",
     "Set base_branch (default 'main') and optionally target_branch. Returns the changed symbols, the affected files "
     "and the callers of the changed code."},

    {"map_trace_to_symbols",
     "Parse stack trace or log excerpt and map to indexed symbols.",
     "Maps the stack traces of error logs straight to the code.",
     "When you have a stack trace, error log or crash dump to understand.",
     "Searching for file paths and line numbers by hand.",
     "Paste the raw trace as it is (Python, JS, Java, Go, C#, Rust). Returns the indexed symbols at each location, "
     "optionally with caller context."},

    {"get_recommended_tests",
     "Get recommended tests for a change set based on code coverage analysis.",
     "Selects the tests that guard a change against regressions.",
     "Before committing. After changing code.",
     "get_tests_for when several files changed. Finding tests by hand.",
     "Pass changed_files, or leave it out to detect uncommitted changes. Returns a prioritized list of tests with "
     "high and medium priority levels."},

    {"build_doc_pack",
     "Build compact summary of key documentation and configuration files.",
     "Gives project context without reading every document.",
     "At the start of work, when onboarding, or when you need a project overview.",
     "Reading documents one by one. build_context_pack, which answers code questions.",
     "Optionally choose the doc types (readme, config, architecture, contributing, changelog, api). Returns compact "
     "summaries within a token budget."},
};

#undef DQ_LONG_PAGING
#undef DQ_SHORT_PAGING

}  // namespace

// Returns a view of the static array, not a copy. The rows and the string literals they point to
// last for the whole program, so the span and its const char* fields stay valid for as long as
// callers keep them. make_tool_table walks it front to back, so SORRANCE gets its keys, and the
// module gets its constants, in the order of the array above, beginning with index_status and
// ending with build_doc_pack.
std::span<const ToolRow> tool_rows() { return kRows; }

}  // namespace dq::sorrance

// Which index a filtered symbol read goes through, chosen at call time from bounded probes of the data.
//
// A read of search_symbols or get_exported_symbols can find its rows through
// several indexes: a range of the NOCASE name index, the rows of one kind,
// the files of the source languages, the exported names in order, or every
// symbol. Which one reads least depends on the data (a prefix may cover half
// of all names, a kind a handful of rows), so one or two small statements
// measure it first: the span of symbol ids, the rows of the kind and of the
// name range counted up to a cap, and, where neither is clearly small, a
// sample of 32 or 64 symbols in runs of ids. A cost per row read turns those
// into a choice:
//   SearchPlan plan = plan_search(repo, {.kind = kind, .range = &range, .languages = langs});
//   if (plan.access == Access::Empty) ... no row can match: the answer is ([], 0, False)
// The probes take about a tenth of a millisecond. What they answer is kept
// on the Repository until the database changes (plan_facts.hpp), so that a
// read of a kind asked before probes only its name range; the choice is the
// one a new Repository makes on the same data. A name range without kind or
// language filter, whose range of the covering index reads least, runs none.
#pragma once

#include "repository/plan_facts.hpp"
#include "repository/repository.hpp"

#include <limits>
#include <optional>
#include <string>

namespace dq::repository {

enum class Access {
    Empty,  // a probe found no row of the kind or of the name range: nothing can match
    Name,   // the range of a literal prefix in the NOCASE name index (or one name)
    Kind,   // the rows of one kind, through the kind index
    Files,  // the files of the source languages, then the symbols of each
    Scan,   // every symbol, through the covering name index
    Plain,  // every symbol, in the table's rowid order (as the plain statement reads)
    Walk,   // the exported names in order, until the page is full
    Exported,  // the exported symbols, through their index by file
};

// The exported symbols, read through their partial index by file: a range
// of every file id (only NULL, which joins no file, falls outside) keeps
// SQLite from the covering name index, which holds every symbol.
inline constexpr const char* kExportedByFile = "s.is_export = 1 AND s.file_id >= -9223372036854775808";

// What a filter of search_symbols holds; an invalid handle is no filter.
// Every value given is an exact str (the caller falls back to its fixed
// statements for anything else, so that binding behaves as it always did).
// The bounds in the NOCASE name index of the names a pattern can match
// (like::literal_range), as str.
struct NameRange {
    nb::object lower, upper;
};

// No bound on the rows a read can count.
inline constexpr double kNoBound = std::numeric_limits<double>::infinity();

struct SearchFilters {
    nb::handle kind;
    const NameRange* range = nullptr;  // when the pattern begins with literal characters
    nb::handle pattern;                // the LIKE pattern, when it has no name range
    nb::handle languages;              // the tuple of source languages, when source_only
    double rows_wanted = 21;           // offset + limit + 1 (infinite for a negative limit)
};

struct SearchPlan {
    Access access;  // for both the count and the page
    // Whether the page is ranked on the name index's columns before its rows
    // are read whole: worth it where many rows are ranked, not for a few,
    // and in a name range only for a deep page (the sorter then holds many
    // whole rows; a shallow one costs less than materializing the ranking).
    bool rank_first;
    // When true, rank_first is decided once the count has run, by
    // rank_after_count: the count tells how many rows the page ranks.
    bool rank_from_count = false;
    // The most rows the read can count by the counts it took (a kind or a
    // name range counted whole): a count past it drops the kept facts.
    double most = kNoBound;
    std::optional<Version> version;  // of the facts the plan was made with, where it probed
};

// Whether a name range's page of rows_wanted rows, which `matched` rows
// match, is ranked first.
bool rank_after_count(double matched, double rows_wanted);

// Plans search_symbols. Runs at most two probe statements; raises what the
// wrapper raises.
SearchPlan plan_search(const Repository& repo, const SearchFilters& filters);

struct ExportedFilters {
    nb::handle kind;
    nb::handle languages;      // always given
    nb::handle excluded;             // the list of "%.ext" patterns, when extensions are excluded
    const char* exclusion_sql = "";  // their " AND (LOWER(f.path) NOT LIKE ? ...)" text
};

struct ExportedPlan {
    Access count;  // Kind, Files (the exported symbols of each source file) or Exported
    Access page;   // Walk, or as the count; Empty for both when nothing can match
    // When true, the page is chosen once the count has run: a walk in name
    // order within budgets of names (exported_walk.hpp), or exported_page
    // where limit or offset is not a whole number.
    bool page_from_count = false;
    double exported = 0;          // the exported symbols, counted or estimated
    bool exported_known = false;  // counted whole
    double read_cost = 0;         // of reading them as the count does
    double symbols = 1;           // the span of symbol ids
    // The kind and the files' test that a walk's outcome is kept by (empty:
    // not kept).
    std::string walk_key;
    double most = kNoBound;  // as in SearchPlan
    Version version;         // of the facts the plan was made with
};

// The key of a share of rows in passing files: the languages, and the
// excluded patterns and their test; nothing where a value is not a str.
std::optional<std::string> passing_key(nb::handle languages, nb::handle excluded, const char* exclusion_sql);

// For measurement, every plan can be forced: the module's private
// _FORCED_SYMBOL_PLAN, read at each call, is None (the probes choose) or
// names a plan, which then runs without any probe. forced_plan() gives the
// name; forced_search and forced_exported the plan, raising ValueError for
// one the read cannot take (a kind without a kind filter, a name range
// without a literal start, the files without source_only). Names: search_symbols "name", "name ranked"
// (rank_first), "kind", "files", "scan", "plain"; get_exported_symbols "files",
// "kind", "exported" (the count, and the page sorted as it reads), each
// also followed by " walk" (the page walks the exported names).
std::optional<std::string> forced_plan();
SearchPlan forced_search(const std::string& name, bool kind, bool range, bool source);

// Plans get_exported_symbols: one probe statement (the exported symbols
// counted up to a quarter of the files, where the kept facts do not hold
// them), and, with a kind or excluded extensions on a large table where they
// were not counted whole, a sample. Unless a kind of few rows decides both,
// the page is left to the count (page_from_count).
ExportedPlan plan_exported(const Repository& repo, const ExportedFilters& filters);
ExportedPlan forced_exported(const std::string& name, bool kind);
// The page of a plan with page_from_count, given the count's answer (kept)
// and offset + limit + 1, from the estimates: where limit and offset are not
// whole numbers of at least 0.
Access exported_page(const ExportedPlan& plan, double kept, double rows_wanted);

}  // namespace dq::repository

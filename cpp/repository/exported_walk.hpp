// Whether a page of exported symbols walks the exported names in order or sorts what its count reads.
//
// Which is cheaper rests on where the kept names lie in name order, which no
// count tells (in code, capitalised classes and constants sort first, so a
// walk for a function passes over them all). So it is not guessed: once the
// count has run, the walk is tried within budgets of names and gives way to
// the sorted page once the last is spent. The last budget is what the sorted
// page reads and sorts, in rows (the rows its access reads, counted once, and
// the rows the count kept): a walk that gives way has then read about as many
// rows as the sort reads, and one that answers has read at most that many.
//   for (double budget : walk_budgets(repo, plan, sorted_rows(repo, plan, filters, kept), kept, wanted))
//       ... walk the names before walk_end(repo, budget); a full page answers, else walk_came_short
#pragma once

#include "repository/symbol_plans.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace dq::repository {

// The rows that the sorted page's access reads, whatever passes its other
// filters: the kind's rows through the kind index, every exported symbol
// through their index by file, or the exported symbols of the passing files
// (which, without a kind, are the `kept` rows the count found). Counted by one
// statement where neither the probe nor the kept facts hold it; raises what
// the wrapper raises, and ValueError where it answers no count.
double sorted_rows(const Repository& repo, const ExportedPlan& plan, const ExportedFilters& filters, double kept);

// The budgets of names to walk in turn (each walk starting anew): powers of
// two from four times what the page needs where the kept names lie evenly,
// each 16 times the last, and last the power of two nearest to what the
// sorted page reads and sorts (`sorted` + `kept` rows). A walk that comes
// back short thus costs at most about what the sort does, and the walks that
// gave way before one that answers a sixteenth of it. Empty where the page
// wants more rows than the last budget holds, or where a walk of as many
// names for as few rows came back short before (kept as the other facts
// are). Where the page wants more rows than the count kept, only the last: a
// walk of every name, taken where they all lie within it.
std::vector<std::int64_t> walk_budgets(const Repository& repo, const ExportedPlan& plan, double sorted, double kept,
                                       double rows_wanted);
// The id of the exported symbol at position `budget` in name order (the
// first that a walk of `budget` names does not reach), looked up once per
// budget and kept with the facts of `version`; nothing where there are no more exported
// names than that (a walk of them all stays within the budget).
std::optional<std::int64_t> walk_end(const Repository& repo, const Version& version, std::int64_t budget);
// Keeps that a walk of `budget` names did not find rows_wanted rows.
void walk_came_short(const Repository& repo, const ExportedPlan& plan, std::int64_t budget, double rows_wanted);

}  // namespace dq::repository

// Exported pages walked in name order within budgets of names: the budgets, their end names, the short walks.
#include "repository/exported_walk.hpp"

#include "repository/plan_facts.hpp"

#include <algorithm>
#include <cmath>

namespace dq::repository {

namespace {

// The first budget: this many times the names the walk needs where the kept
// names lie evenly in name order, and at least kFirstBudget; each next one
// kGrowth times the last (a walk that gives way starts anew, so the names
// walked in vain stay a small part of the last budget). Budgets are powers
// of two, so that few end names are looked up and kept; none is above
// kLastBudget, whatever the counts say.
constexpr double kEvenMargin = 4, kFirstBudget = 64, kGrowth = 16, kLastBudget = 4611686018427387904.0;  // 2**62

double ceil_power_of_two(double value) { return std::exp2(std::ceil(std::log2(value))); }

constinit Text kKindRows{"SELECT count(*) FROM symbols WHERE kind = ?"};
constinit Text kExportedRows{
    "SELECT count(*) FROM symbols s WHERE s.is_export = 1 AND s.file_id >= -9223372036854775808"};
constinit Text kWalkEnd{"SELECT x.id FROM symbols x WHERE x.is_export = 1 ORDER BY x.name LIMIT 1 OFFSET ?"};

}  // namespace

double sorted_rows(const Repository& repo, const ExportedPlan& plan, const ExportedFilters& filters, double kept) {
    const bool kind = filters.kind.is_valid();
    if (plan.count == Access::Files && !kind) return kept;
    if (plan.count == Access::Exported && plan.exported_known) return std::max(plan.exported, kept);
    std::optional<std::string> text;
    if (plan.count == Access::Kind) text = "k" + host::utf8(filters.kind);
    else if (plan.count == Access::Exported) text = "e";
    else if (auto key = passing_key(filters.languages, filters.excluded, filters.exclusion_sql)) text = "f" + *key;
    const std::string key = fact_key(Fact::SortedRows, text.value_or(""));
    if (text) {
        // The rows the access reads hold every row the count kept: a kept
        // figure below it is of other data.
        if (const std::optional<double> rows = kept_number(repo, plan.version, key)) {
            if (*rows >= kept) return *rows;
            forget_plan_facts(repo);
        }
    }
    nb::object row;
    if (plan.count == Access::Kind) {
        row = fetchone(repo, kKindRows, nb::make_tuple(filters.kind));
    } else if (plan.count == Access::Exported) {
        row = fetchone(repo, kExportedRows);
    } else {
        nb::list params;
        params.extend(filters.languages);
        if (filters.excluded.is_valid()) params.extend(filters.excluded);
        const nb::tuple languages = nb::borrow<nb::tuple>(filters.languages);
        row = fetchone(repo,
                       Sql(sql_text("SELECT count(*) FROM files f CROSS JOIN symbols s ON s.file_id = f.id WHERE "
                                    "s.is_export = 1 AND f.language IN (" + placeholders(languages.size()) + ")" +
                                    filters.exclusion_sql)),
                       as_tuple(params));
    }
    const double rows = row.is_none() ? 0 : count_value(row_item(row, 0), "the rows a sorted page reads");
    if (text)
        if (PlanFacts* facts = facts_at(repo, plan.version)) keep_number(*facts, key, rows);
    return std::max(rows, kept);
}

std::vector<std::int64_t> walk_budgets(const Repository& repo, const ExportedPlan& plan, double sorted, double kept,
                                       double rows_wanted) {
    // What the sorted page reads and sorts, in rows: a walked name costs
    // about what a row read or sorted does (a row and its file, found by id).
    const double last = std::exp2(std::round(std::log2(std::clamp(sorted + kept, 1.0, kLastBudget))));
    // A page that wants more rows than were kept walks every name: only
    // where they all lie within the last budget.
    if (!(rows_wanted <= kept)) return {static_cast<std::int64_t>(last)};
    if (!(rows_wanted <= last)) return {};
    // A walk as long for as few rows came back short before.
    double missed = 0;
    if (!plan.walk_key.empty())
        if (const PlanFacts* facts = facts_at(repo, plan.version)) {
            const auto found = facts->short_walks.find(plan.walk_key);
            if (found != facts->short_walks.end() && found->second.second <= rows_wanted) missed = found->second.first;
        }
    const double share = std::clamp(kept / std::max(plan.exported, 1.0), 1.0 / plan.symbols, 1.0);
    std::vector<std::int64_t> budgets;
    double budget = ceil_power_of_two(std::clamp(rows_wanted / share * kEvenMargin, kFirstBudget, kLastBudget));
    for (; budget * 2 <= last; budget *= kGrowth)
        if (budget > missed) budgets.push_back(static_cast<std::int64_t>(budget));
    if (last > missed) budgets.push_back(static_cast<std::int64_t>(last));
    return budgets;
}

std::optional<std::int64_t> walk_end(const Repository& repo, const Version& version, std::int64_t budget) {
    if (const PlanFacts* facts = facts_at(repo, version)) {
        const auto found = facts->walk_ends.find(budget);
        if (found != facts->walk_ends.end()) return found->second;
    }
    nb::object row = fetchone(repo, kWalkEnd, nb::make_tuple(nb::int_(budget - 1)));
    std::optional<std::int64_t> end;
    // An id is an INTEGER PRIMARY KEY, never NULL.
    if (!row.is_none()) end = row_id(row, 0, "an exported symbol's id", false);
    if (PlanFacts* facts = facts_at(repo, version)) keep_walk_end(*facts, budget, end);
    return end;
}

void walk_came_short(const Repository& repo, const ExportedPlan& plan, std::int64_t budget, double rows_wanted) {
    if (plan.walk_key.empty()) return;
    PlanFacts* facts = facts_at(repo, plan.version);
    if (!facts) return;
    const auto missed = facts->short_walks.find(plan.walk_key);
    // Only a walk at least as long for at most as many rows says more.
    const auto walked = static_cast<double>(budget);
    if (missed != facts->short_walks.end() && (missed->second.first > walked || missed->second.second < rows_wanted))
        return;
    keep_short_walk(*facts, plan.walk_key, {walked, rows_wanted});
}

}  // namespace dq::repository

// search_symbols and get_exported_symbols: filters, relevance score and paging built in SQL.
#include "repository/symbol_search.hpp"

#include "core/like_term.hpp"
#include "host/py.hpp"
#include "repository/paging.hpp"
#include "repository/exported_walk.hpp"
#include "repository/plan_facts.hpp"
#include "repository/symbol_plans.hpp"

#include <limits>
#include <optional>
#include <string>

namespace dq::repository {

namespace {

constexpr const char* kSymbolColumns =
    "SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line, s.signature, s.is_export, "
    "s.docstring";
constexpr const char* kFromSymbolsAndFiles = " FROM symbols s JOIN files f ON s.file_id = f.id WHERE ";
// CROSS JOIN fixes which table SQLite reads first.
constexpr const char* kSymbolsFirst = " FROM symbols s CROSS JOIN files f ON s.file_id = f.id WHERE ";
constexpr const char* kFilesFirst = " FROM files f CROSS JOIN symbols s ON s.file_id = f.id WHERE ";
// The table in rowid order, as the plain statement reads it: a file's rows lie
// together there, so each row's file is found where the last one's was.
constexpr const char* kTableOrder = " FROM symbols s NOT INDEXED CROSS JOIN files f ON s.file_id = f.id WHERE ";
// Every LIKE made from the query carries the escape, so that "\%" and "\_"
// match the characters themselves (as the tool's description promises).
constexpr const char* kNameScore =
    "CASE WHEN LOWER(s.name) = LOWER(?) THEN 100 "
    "WHEN LOWER(s.name) LIKE LOWER(? || '%') ESCAPE '\\' THEN 80 "
    "WHEN LOWER(s.name) LIKE LOWER('%' || ? || '%') ESCAPE '\\' THEN 60 "
    "ELSE 40 END + ";
constexpr const char* kBonuses =
    "CASE WHEN s.is_export = 1 THEN 20 ELSE 0 END + "
    "CASE WHEN s.fqn NOT LIKE '%test%' AND s.fqn NOT LIKE '%Test%' THEN 10 ELSE 0 END AS score";

// "%" + entry.lower(), as the host writes an excluded extension.
nb::object extension_pattern(nb::handle entry) {
    nb::object lowered = host::call_method<"lower">(entry);
    return host::checked(PyUnicode_Concat(host::interned<"%">(), lowered.ptr()));
}

// A value that binds as text whatever the form of the statement: an exact
// str that encodes to UTF-8. Only such values are planned; any other keeps
// the fixed statements, whose binding errors stay as they were and whose
// comparisons keep the column's affinity (5 matches the kind "5").
bool plain_text(nb::handle value) {
    if (!PyUnicode_CheckExact(value.ptr())) return false;
    if (PyUnicode_AsUTF8AndSize(value.ptr(), nullptr) != nullptr) return true;
    PyErr_Clear();
    return false;
}

bool all_plain_text(nb::handle values) {
    for (nb::handle value : values)
        if (!plain_text(value)) return false;
    return true;
}

// The answer that a probe proved empty, with the paging idiom's arithmetic
// on limit (so that a limit of -1 still reports truncation).
nb::tuple empty_answer(nb::handle limit) {
    return nb::make_tuple(nb::list(), nb::int_(0), nb::bool_(host::compare(nb::int_(0), limit, Py_GT)));
}

// Whether an answer proved empty may skip the statements: only with limit
// and offset that bind as they are, so that any other raises as it did.
bool whole_numbers(nb::handle limit, nb::handle offset) {
    return host::exact_int64(limit) && host::exact_int64(offset);
}

// How deep a page reaches: offset + limit + 1 (a value that is not a number
// counts as the default page). The page binds LIMIT limit + 1: a limit of -1
// reads no row, and one below -1 a negative LIMIT, which SQLite reads as none
// (every row, of which the page keeps all but the last -limit). Either way
// the plan is priced as if every row were read.
double rows_wanted(nb::handle limit, nb::handle offset) {
    const std::optional<double> number = host::exact_double(limit);
    if (number && *number < 0) return std::numeric_limits<double>::infinity();
    return number.value_or(100) + host::exact_double(offset).value_or(0) + 1;
}

// How one statement finds its rows: the join order, and which filters may
// use an index (a unary plus, or for the language the test joined with an
// always false "s.file_id <> f.id", keeps a filter off its index and off
// SQLite's Bloom filter, which would read the whole files table).
struct Form {
    const char* from;
    bool name_indexed, kind_indexed, language_indexed, two_level;
};

// The fixed statements of earlier versions, kept for values that are not
// planned: a literal start pins the other filters, else SQLite chooses.
Form fixed_form(bool by_name, bool exact) {
    return {kFromSymbolsAndFiles, true, !by_name, !by_name, by_name && !exact};
}

Form search_form(Access access) {
    switch (access) {
        case Access::Name: return {kSymbolsFirst, true, false, false, true};
        case Access::Kind: return {kSymbolsFirst, false, true, false, false};
        case Access::Files: return {kFilesFirst, false, false, true, false};
        case Access::Plain: return {kTableOrder, false, false, false, false};
        default: return {kSymbolsFirst, false, false, false, true};
    }
}

// A filter kept off its index compares as the plain statement does: a unary
// plus would drop the column's affinity (the kind "7" would not match 7), so
// the test is joined with an always false "s.file_id <> f.id" instead.
std::string off_index(const std::string& test) { return "(" + test + " OR s.file_id <> f.id)"; }

std::string language_test(const std::string& in_list, bool indexed, const std::string& also = "") {
    return indexed ? in_list + also : off_index(in_list + also);
}

}  // namespace

nb::tuple search_symbols(const Repository& repo, nb::handle query, nb::handle kind, nb::handle limit,
                         nb::handle offset, nb::handle source_only, nb::handle exact_match) {
    const bool exact = host::truthy(exact_match);
    // An exact name is bound as it came, whatever its type.
    const std::string text_query = exact ? std::string() : host::utf8(query);
    // Only a name or a pattern that begins with a literal character narrows
    // the name index to a range.
    const bool by_name = exact || (!text_query.empty() && text_query[0] != '%' && text_query[0] != '_');
    const bool languages_filter = host::truthy(source_only), kind_filter = host::truthy(kind);
    nb::tuple languages = languages_filter ? source_languages() : nb::tuple();
    const bool planned = plain_text(query) && (!kind_filter || plain_text(kind)) && all_plain_text(languages);
    const std::optional<std::string> forced = forced_plan();
    if (forced && (exact || !planned)) throw nb::value_error("this read has no choice of plan to force");

    // The bounds of the names the pattern can match: those of its literal
    // start's ASCII head (like_term.hpp).
    const std::optional<like::Range> bounds = exact ? std::nullopt : like::literal_range(text_query);
    NameRange range;
    Form form = fixed_form(by_name, exact);
    bool rank_from_count = false;
    double most = kNoBound;
    std::optional<Version> version;
    if (planned && exact) {
        // One name (and kind) is a seek of the covering NOCASE name index,
        // whose rows hold the score's columns: no probe is needed.
        form = search_form(Access::Name);
        form.kind_indexed = true;
    } else if (planned) {
        SearchFilters filters;
        if (kind_filter) filters.kind = kind;
        if (bounds) {
            range = {host::str_from_utf8(bounds->lower), host::str_from_utf8(bounds->upper)};
            filters.range = &range;
        } else {
            filters.pattern = query;
        }
        if (languages_filter) filters.languages = languages;
        filters.rows_wanted = rows_wanted(limit, offset);
        const SearchPlan plan = forced ? forced_search(*forced, kind_filter, filters.range, languages_filter)
                                       : plan_search(repo, filters);
        if (plan.access == Access::Empty && whole_numbers(limit, offset)) return empty_answer(limit);
        form = plan.access == Access::Empty ? fixed_form(by_name, exact) : search_form(plan.access);
        rank_from_count = form.two_level && plan.rank_from_count;
        form.two_level = form.two_level && plan.rank_first;
        most = plan.most;
        version = plan.version;
    }

    nb::list filter;
    std::string where;
    if (exact) {
        // The NOCASE index finds an exact name among those equal up to case.
        where = planned ? "s.name = ? COLLATE NOCASE AND +s.name = ?" : "s.name = ?";
        filter.append(query);
        if (planned) filter.append(query);
    } else if (form.name_indexed && by_name && !(bounds && bounds->whole)) {
        // SQLite's own LIKE range over the index would take the literal
        // start's characters above ASCII as their UTF-8 bytes and miss the
        // names that spell them otherwise: the index is entered by the ASCII
        // head's bounds, or not at all.
        if (bounds) {
            where = "s.name >= ? COLLATE NOCASE AND s.name < ? COLLATE NOCASE AND ";
            filter.append(host::str_from_utf8(bounds->lower));
            filter.append(host::str_from_utf8(bounds->upper));
        }
        where += "+s.name LIKE ? ESCAPE '\\'";
        filter.append(query);
    } else {
        where = form.name_indexed ? "s.name LIKE ? ESCAPE '\\'" : "+s.name LIKE ? ESCAPE '\\'";
        filter.append(query);
    }
    if (languages_filter) {
        where += " AND " + language_test("f.language IN (" + placeholders(languages.size()) + ")",
                                         form.language_indexed);
        filter.extend(languages);
    }
    if (kind_filter) {
        // A kind that is an exact str compares alike either way; the unary
        // plus reads less.
        where += form.kind_indexed ? " AND s.kind = ?"
                 : planned         ? " AND +s.kind = ?"
                                   : " AND " + off_index("s.kind = ?");
        filter.append(kind);
    }
    // Rows tied on score and name come in a stated order, so that neither
    // the index that finds the rows nor ANALYZE changes it: this form was once
    // read file by file through the language index; the others by id.
    const bool by_file = !exact && languages_filter && !kind_filter;
    const char* ties = by_file ? ", f.language, s.file_id, s.id" : ", s.id";

    nb::list lead;
    std::string score;
    if (!exact) {
        // The exact-name branch compares plain text, so it takes the term
        // with its escapes removed; the LIKE branches keep them.
        const like::Term term = like::like_term(text_query);
        nb::str pattern = host::str_from_utf8(term.pattern);
        lead.append(host::str_from_utf8(term.literal));
        lead.append(pattern);
        lead.append(pattern);
        score += kNameScore;
    }
    score += kBonuses;
    const std::string from_where = form.from + where;
    auto page_text = [&](bool two_level) {
        if (two_level) {
            // A range of the name index, or all of it, may hold a large share
            // of the symbols ("t%"). The page is ranked on the columns that the
            // name index holds too, and only the rows on it are read whole, so
            // that the rest never touches the table.
            return host::str_from_utf8(
                std::string(kSymbolColumns) + ", p.score FROM (SELECT s.id AS id, s.name AS name, f.language AS "
                "language, s.file_id AS file_id, " + score + from_where + " ORDER BY score DESC, s.name ASC" + ties +
                " LIMIT ? OFFSET ?) AS p JOIN symbols s ON s.id = p.id ORDER BY p.score DESC, p.name ASC" +
                (by_file ? ", p.language, p.file_id, p.id" : ", p.id"));
        }
        return host::str_from_utf8(std::string(kSymbolColumns) + ", " + score + from_where +
                                   " ORDER BY score DESC, s.name ASC" + ties + " LIMIT ? OFFSET ?");
    };
    const std::string count = "SELECT COUNT(*)" + from_where;
    const double wanted = rows_wanted(limit, offset);
    Page page = fetch_page_after_count(
        repo, host::str_from_utf8(count),
        [&](nb::handle total) {
            // A planned read's count is checked, and drops kept facts that it
            // passes.
            const std::optional<double> matched =
                planned ? std::optional(check_count(repo, total, most, version ? &*version : nullptr, count, filter))
                        : host::exact_double(total);
            if (!rank_from_count) return page_text(form.two_level);
            return page_text(!matched || rank_after_count(*matched, wanted));
        },
        filter, limit, offset, lead);
    return paged_triple(page, [](nb::handle row) { return symbol_from_row(row_slice(row, 0, 10)); });
}

nb::tuple get_exported_symbols(const Repository& repo, nb::handle kind, nb::handle limit, nb::handle offset,
                               nb::handle exclude_extensions) {
    const bool kind_filter = host::truthy(kind);
    nb::tuple languages = source_languages();
    nb::list excluded;
    std::string tail;
    if (host::truthy(exclude_extensions)) {
        std::string conditions;
        for (nb::handle entry : exclude_extensions) {
            if (!conditions.empty()) conditions += " AND ";
            conditions += "LOWER(f.path) NOT LIKE ?";
            excluded.append(extension_pattern(entry));
        }
        tail = " AND (" + conditions + ")";
    }
    const bool planned = (!kind_filter || plain_text(kind)) && all_plain_text(languages) && all_plain_text(excluded);
    // Without statistics the walk reads offset + limit + 1 rows at least.
    ExportedPlan plan{Access::Files, Access::Walk};
    ExportedFilters filters;
    const std::optional<std::string> forced = forced_plan();
    if (forced && !planned) throw nb::value_error("this read has no choice of plan to force");
    if (forced) {
        plan = forced_exported(*forced, kind_filter);
    } else if (planned) {
        if (kind_filter) filters.kind = kind;
        filters.languages = languages;
        if (!tail.empty()) filters.excluded = excluded;
        filters.exclusion_sql = tail.c_str();
        plan = plan_exported(repo, filters);
        if (plan.page == Access::Empty) {
            if (whole_numbers(limit, offset)) return empty_answer(limit);
            plan = {Access::Kind, Access::Kind};
        }
    }

    nb::list filter;
    if (kind_filter) filter.append(kind);
    filter.extend(languages);
    filter.extend(excluded);
    const std::string languages_in = "f.language IN (" + placeholders(languages.size(), ", ") + ")";
    // Each statement reads the exported symbols of each source file (files
    // first, through the index of exported symbols by file), the rows of the
    // kind, the exported symbols alone through that index (where they are
    // fewer than the files), or (the page only) the exported names in order until the page is
    // full, where the unary plus keeps the language test from picking rows
    // first, which would sort every exported symbol. Rows tied on the name
    // come as the plans without statistics gave them, now stated: file by
    // file through the language index, or by id through the kind index.
    const char* ties = kind_filter ? ", s.id" : ", f.language, s.file_id, s.id";
    auto statement = [&](Access access) {
        if (!planned) {
            // The fixed forms: the count as SQLite chooses; the page walks
            // the names unless extensions are excluded.
            return std::string(kFromSymbolsAndFiles) + "s.is_export = 1" + (kind_filter ? " AND s.kind = ?" : "") +
                   " AND " + (access == Access::Walk && tail.empty() ? off_index(languages_in) : languages_in + tail);
        }
        const bool files = access == Access::Files, by_kind = access == Access::Kind;
        const bool exported = access == Access::Exported;
        std::string text = std::string(files ? kFilesFirst : kSymbolsFirst) +
                           (by_kind    ? std::string("+s.is_export = 1")
                            : exported ? std::string(kExportedByFile)
                                       : std::string("s.is_export = 1")) +
                           (kind_filter ? (by_kind ? " AND s.kind = ?" : " AND +s.kind = ?") : "") + " AND " +
                           language_test(languages_in, files, tail);
        return text;
    };
    const std::string count = "SELECT COUNT(*)" + statement(plan.count);
    // A sorted page orders by +s.name, so that statistics cannot turn it into
    // a walk of a name index after all.
    auto page_text = [&](Access access) {
        const bool sorted = planned && access != Access::Walk;
        return host::str_from_utf8(kSymbolColumns + statement(access) +
                                   (sorted ? " ORDER BY +s.name ASC" : " ORDER BY s.name ASC") + ties +
                                   " LIMIT ? OFFSET ?");
    };
    // The count tells how many exported names a walk keeps, and so whether
    // walking them beats sorting what the count reads; where a walk is tried
    // within a budget of names, its page is taken only when it is full (its
    // limit + 1 rows all lie before the budget's last name, so they are the
    // first of the whole order), else the sorted page is read.
    const double wanted = rows_wanted(limit, offset);
    const nb::tuple count_params = as_tuple(filter);
    nb::object total = count_or_zero(fetchone(repo, Sql(host::str_from_utf8(count)), count_params));
    // A planned read's count is checked, and drops kept facts that it passes.
    const double kept =
        planned ? check_count(repo, total, plan.most, forced ? nullptr : &plan.version, count, filter) : 0;
    Access page_access = plan.page;
    std::optional<Page> page;
    if (plan.page_from_count) {
        const bool budgeted = whole_numbers(limit, offset) && host::compare(limit, nb::int_(0), Py_GE);
        page_access = budgeted ? plan.count : exported_page(plan, kept, wanted);
        if (budgeted) {
            // The names before the budget's end name; written once a walk needs it.
            std::optional<nb::str> bounded;
            const double sorted = sorted_rows(repo, plan, filters, kept);
            for (const std::int64_t budget : walk_budgets(repo, plan, sorted, kept, wanted)) {
                const std::optional<std::int64_t> end = walk_end(repo, plan.version, budget);
                if (!end) {
                    // Every exported name lies within the budget: the whole walk.
                    page = fetch_page_rows(repo, Sql(page_text(Access::Walk)), count_params, limit, offset);
                    break;
                }
                if (!(wanted <= kept)) break;  // a bounded walk cannot fill the page
                nb::list values;
                values.extend(filter);
                values.append(nb::int_(*end));
                if (!bounded)
                    bounded = host::str_from_utf8(
                        kSymbolColumns + statement(Access::Walk) +
                        " AND s.name < (SELECT x.name FROM symbols x WHERE x.id = ?) ORDER BY s.name ASC" + ties +
                        " LIMIT ? OFFSET ?");
                Page walked = fetch_page_rows(repo, Sql(*bounded), values, limit, offset);
                if (walked.truncated) {
                    page = std::move(walked);
                    break;
                }
                walk_came_short(repo, plan, budget, wanted);
            }
        }
    }
    if (!page) page = fetch_page_rows(repo, Sql(page_text(page_access)), count_params, limit, offset);
    page->total_count = std::move(total);
    return paged_triple(*page, symbol_from_row);
}

}  // namespace dq::repository

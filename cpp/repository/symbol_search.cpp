// search_symbols and get_exported_symbols: filters, relevance score and paging built in SQL.
#include "repository/symbol_search.hpp"

#include "core/like_term.hpp"
#include "host/py.hpp"
#include "repository/paging.hpp"

#include <string>

namespace dq::repository {

namespace {

constexpr const char* kSymbolColumns =
    "SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line, s.signature, s.is_export, "
    "s.docstring";
constexpr const char* kFromSymbolsAndFiles = " FROM symbols s JOIN files f ON s.file_id = f.id WHERE ";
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

}  // namespace

nb::tuple search_symbols(const Repository& repo, nb::handle query, nb::handle kind, nb::handle limit,
                         nb::handle offset, nb::handle source_only, nb::handle exact_match) {
    const bool exact = host::truthy(exact_match);
    // An exact name is bound as it came, whatever its type.
    const std::string text_query = exact ? std::string() : host::utf8(query);
    // Only a name or a pattern that begins with a literal character narrows
    // the name index to a range. For those the unary plus keeps the planner
    // from finding the rows through the language or kind index instead, which
    // it does on a file without statistics and so reads every symbol. A
    // pattern that begins with a wildcard leaves the planner its choice: the
    // name index has nothing to offer it, and the kind index or the files of
    // each language then read far fewer rows, in table order.
    const bool by_name = exact || (!text_query.empty() && text_query[0] != '%' && text_query[0] != '_');
    const char* pin = by_name ? "+" : "";
    nb::list filter;
    filter.append(query);
    const bool languages_filter = host::truthy(source_only), kind_filter = host::truthy(kind);
    std::string where = exact ? "s.name = ?" : "s.name LIKE ? ESCAPE '\\'";
    if (languages_filter) {
        nb::tuple languages = source_languages();
        where += std::string(" AND ") + pin + "f.language IN (" + placeholders(languages.size()) + ")";
        filter.extend(languages);
    }
    if (kind_filter) {
        where += std::string(" AND ") + pin + "s.kind = ?";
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
    const std::string from_where = kFromSymbolsAndFiles + where;
    std::string page;
    if (by_name && !exact) {
        // A range of the name index may hold a large share of the symbols
        // ("t%"). The page is ranked on the columns that the name index holds
        // too, and only the rows on it are read whole, so that the rest of
        // the range never touches the table.
        page = std::string(kSymbolColumns) + ", p.score FROM (SELECT s.id AS id, s.name AS name, f.language AS language, "
               "s.file_id AS file_id, " + score + from_where + " ORDER BY score DESC, s.name ASC" + ties +
               " LIMIT ? OFFSET ?) AS p JOIN symbols s ON s.id = p.id ORDER BY p.score DESC, p.name ASC" +
               (by_file ? ", p.language, p.file_id, p.id" : ", p.id");
    } else {
        page = std::string(kSymbolColumns) + ", " + score + from_where + " ORDER BY score DESC, s.name ASC" + ties +
               " LIMIT ? OFFSET ?";
    }
    const std::string count = "SELECT COUNT(*)" + from_where;

    return paged_result(repo, host::str_from_utf8(count), host::str_from_utf8(page), filter, limit, offset,
                        [](nb::handle row) { return symbol_from_row(row_slice(row, 0, 10)); }, lead);
}

nb::tuple get_exported_symbols(const Repository& repo, nb::handle kind, nb::handle limit, nb::handle offset,
                               nb::handle exclude_extensions) {
    nb::list filter;
    const bool kind_filter = host::truthy(kind);
    std::string head = "s.is_export = 1";
    if (kind_filter) {
        head += " AND s.kind = ?";
        filter.append(kind);
    }
    nb::tuple languages = source_languages();
    const std::string languages_in = "f.language IN (" + placeholders(languages.size(), ", ") + ")";
    filter.extend(languages);
    std::string tail;
    if (host::truthy(exclude_extensions)) {
        std::string conditions;
        for (nb::handle entry : exclude_extensions) {
            if (!conditions.empty()) conditions += " AND ";
            conditions += "LOWER(f.path) NOT LIKE ?";
            filter.append(extension_pattern(entry));
        }
        tail = " AND (" + conditions + ")";
    }

    // The count reads the exported symbols of each source file through the
    // index of exported symbols by file. Without excluded extensions the page
    // walks the index of exported names in order and stops at its end: the
    // unary plus keeps the language test from picking its rows first, which
    // would sort every exported symbol. Excluded extensions may leave out
    // most files, and then the walk would pass over nearly every exported
    // name; there the planner keeps its choice and can leave those files out
    // before reading a symbol. Rows tied on the name come as the plans
    // without statistics gave them, now stated: file by file through the
    // language index, or by id through the kind index.
    const char* ties = kind_filter ? ", s.id" : ", f.language, s.file_id, s.id";
    const char* pin = tail.empty() ? "+" : "";
    const std::string count = "SELECT COUNT(*)" + (kFromSymbolsAndFiles + head) + " AND " + languages_in + tail;
    const std::string page = kSymbolColumns + (kFromSymbolsAndFiles + head) + " AND " + pin + languages_in + tail +
                             " ORDER BY s.name ASC" + ties + " LIMIT ? OFFSET ?";
    return paged_result(repo, host::str_from_utf8(count), host::str_from_utf8(page), filter, limit, offset,
                        symbol_from_row);
}

}  // namespace dq::repository

// References and usage counts: one count and one listing statement, edge kinds mapped to usage types.
#include "repository/references.hpp"

#include "host/result_map.hpp"
#include "repository/symbols_store.hpp"

namespace dq::repository {

namespace {

using host::interned;

// Unlike the listing, the count joins nothing, so it also counts edges whose referring symbol or
// file has no row.
constinit Text kCount{"SELECT COUNT(*) FROM edges WHERE target_id = ?"};
constinit Text kListing{
    "SELECT f.path, s.start_line, s.name, s.kind, s.fqn, e.kind FROM edges e "
    "JOIN symbols s ON e.source_id = s.id JOIN files f ON s.file_id = f.id "
    "WHERE e.target_id = ? ORDER BY f.path, s.start_line"};
// limit and offset are bound to the last two placeholders, in that order.
constinit Text kListingPage{
    "SELECT f.path, s.start_line, s.name, s.kind, s.fqn, e.kind FROM edges e "
    "JOIN symbols s ON e.source_id = s.id JOIN files f ON s.file_id = f.id "
    "WHERE e.target_id = ? ORDER BY f.path, s.start_line LIMIT ? OFFSET ?"};
// Grouped by the raw edge kind; several kinds can map to one usage type, and the caller merges
// them.
constinit Text kCountsByKind{"SELECT e.kind, COUNT(*) as cnt FROM edges e WHERE e.target_id = ? GROUP BY e.kind"};

// The usage-type table, looked up by exact comparison of the kind's text.
struct UsageRow {
    const char* kind;
    // A function rather than a PyObject*, so the table can be constexpr and each interned str is
    // made on first lookup.
    PyObject* (*usage_type)();
};
constexpr UsageRow kUsageTypes[] = {
    {"call", interned<"call">},          {"calls", interned<"call">},
    {"import", interned<"import">},      {"imports", interned<"import">},
    {"uses", interned<"call">},          {"type", interned<"type_annotation">},
    {"type_of", interned<"type_annotation">}, {"extends", interned<"inheritance">},
    {"implements", interned<"inheritance">},
};

// A kind that is not a str, None or a number, skips the table and gives "reference".
PyObject* usage_type_of(nb::handle kind) {
    if (PyUnicode_Check(kind.ptr())) {
        for (const UsageRow& row : kUsageTypes) {
            // Compares code points, so no text needs converting first.
            if (PyUnicode_CompareWithASCIIString(kind.ptr(), row.kind) == 0) return row.usage_type();
        }
    }
    return interned<"reference">();
}

// The stored symbol's id, or None when no symbol has the FQN or its id is None.
nb::object symbol_id_for(const Repository& repo, nb::handle fqn) {
    nb::object symbol = get_symbol_by_fqn(repo, fqn);
    // The id is read as stored, so a symbol whose id is None also yields None.
    return symbol.is_none() ? nb::none() : host::attr<"id">(symbol);
}

nb::object reference_from_row(nb::handle row) {
    nb::object name = row_item(row, 2);
    // Row layout: 0 file path, 1 start line, 2 name, 3 kind, 4 FQN, 5 edge kind; the caller map
    // holds items 2 to 4.
    nb::dict caller = host::map_of<host::Key<"name">, host::Key<"kind">, host::Key<"fqn">>(
        name, row_item(row, 3), row_item(row, 4));
    nb::handle usage_type = usage_type_of(row_item(row, 5));
    // Positional order follows the Reference fields: file_path, line, context (the referring
    // symbol's name), caller_symbol, usage_type.
    return nb::handle(loaded().reference_cls)(row_item(row, 0), row_item(row, 1), name, caller, usage_type);
}

}  // namespace

nb::object edge_kind_to_usage_type(const Repository&, nb::handle edge_kind) {
    // interned returns a borrowed reference, so it is borrowed here to give the caller a reference
    // of its own.
    return nb::borrow(usage_type_of(edge_kind));
}

nb::tuple get_references(const Repository& repo, nb::handle fqn, nb::handle limit, nb::handle offset) {
    nb::object symbol_id = symbol_id_for(repo, fqn);
    // Returns before the count or the listing, so an unknown FQN costs only the symbol lookup.
    if (symbol_id.is_none()) return nb::make_tuple(nb::list(), 0);

    nb::object total = count_or_zero(fetchone(repo, kCount, nb::make_tuple(symbol_id)));
    // offset is bound only when a limit is given; without one, every row comes back.
    nb::object rows = limit.is_none() ? fetchall(repo, kListing, nb::make_tuple(symbol_id))
                                      : fetchall(repo, kListingPage, nb::make_tuple(symbol_id, limit, offset));
    return nb::make_tuple(map_rows(rows, reference_from_row), total);
}

nb::dict get_reference_usage_counts(const Repository& repo, nb::handle fqn) {
    nb::dict counts;
    nb::object symbol_id = symbol_id_for(repo, fqn);
    if (symbol_id.is_none()) return counts;

    for (nb::handle row : fetchall(repo, kCountsByKind, nb::make_tuple(symbol_id))) {
        nb::handle usage_type = usage_type_of(row_item(row, 0));
        nb::object count = row_item(row, 1);
        // Merges kinds that share a usage type: rows ("call", 3) and ("calls", 2) give {"call":
        // 5}, with the host's addition.
        if (const nb::object so_far = host::dict_get(counts, usage_type); so_far.is_valid()) {
            count = host::add(so_far, count);
        }
        host::set_item(counts, usage_type, count);
    }
    return counts;
}

}  // namespace dq::repository

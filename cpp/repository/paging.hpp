// The paging idiom of the repository's paged queries: a count, then one row more than the page.
//
//   nb::list filter;                       // the filter's values, in placeholder order
//   return paged_result(repo, count_sql, page_sql, filter, limit, offset, symbol_from_row);
//
// runs fetchone(count_sql, tuple(filter)), then
// fetchall(page_sql, tuple(lead) + tuple(filter) + (limit + 1, offset)),
// where `lead` holds the values of placeholders that only the page's select
// list has (none when left out), and returns the
// PagedResult triple (items, total_count, truncated):
// - total_count: the first value of the count row, or 0 when no row came;
// - truncated: len(rows) > limit, taken from the page alone (never from the
//   count: the two reads may see different states of the index);
// - items: [make(row) for row in rows[:limit]], the extra row dropped.
// limit and offset are used as given, with the host's int arithmetic and
// slicing. Errors of the wrapper and of `make` propagate unchanged.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

struct Page {
    nb::object total_count;
    nb::object rows;  // the first `limit` rows of the page statement
    bool truncated;
};

Page fetch_page(const Repository& repo, Sql count_sql, Sql page_sql, nb::handle filter, nb::handle limit,
                nb::handle offset, nb::handle lead = nb::handle());

// As fetch_page, with the page statement chosen once the count has run:
// page_for(total_count) returns its text (a str), which may depend on it.
template <class PageFor>
Page fetch_page_after_count(const Repository& repo, Sql count_sql, PageFor page_for, nb::handle filter,
                            nb::handle limit, nb::handle offset, nb::handle lead = nb::handle());

// The page statement alone, for queries whose totals come from elsewhere:
// fetchall(page_sql, tuple(lead) + tuple(filter) + (limit + 1, offset)), cut
// to `limit` rows as above; total_count is None.
Page fetch_page_rows(const Repository& repo, Sql page_sql, nb::handle filter, nb::handle limit, nb::handle offset,
                     nb::handle lead = nb::handle());

template <class PageFor>
Page fetch_page_after_count(const Repository& repo, Sql count_sql, PageFor page_for, nb::handle filter,
                            nb::handle limit, nb::handle offset, nb::handle lead) {
    nb::tuple count_params = as_tuple(filter);
    nb::object total = count_or_zero(fetchone(repo, count_sql, count_params));
    const nb::object page_sql = page_for(nb::handle(total));
    Page page = fetch_page_rows(repo, Sql(page_sql), count_params, limit, offset, lead);
    page.total_count = std::move(total);
    return page;
}

// The PagedResult triple of a page: (items made from its rows, total, truncated).
template <class Make>
nb::tuple paged_triple(const Page& page, Make make) {
    nb::list items = map_rows(page.rows, make);
    return nb::make_tuple(items, page.total_count, nb::bool_(page.truncated));
}

template <class Make>
nb::tuple paged_result(const Repository& repo, Sql count_sql, Sql page_sql, nb::handle filter, nb::handle limit,
                       nb::handle offset, Make make, nb::handle lead = nb::handle()) {
    return paged_triple(fetch_page(repo, count_sql, page_sql, filter, limit, offset, lead), make);
}

}  // namespace dq::repository

// The count-then-page reads shared by every paged query.
#include "repository/paging.hpp"

namespace dq::repository {

Page fetch_page(const Repository& repo, Sql count_sql, Sql page_sql, nb::handle filter, nb::handle limit,
                nb::handle offset, nb::handle lead) {
    // The page statement does not depend on the count here, so the callback ignores the total and
    // returns a new reference to the same page_sql text.
    return fetch_page_after_count(
        repo, count_sql, [&](nb::handle) { return nb::borrow(page_sql.ptr()); }, filter, limit, offset, lead);
}

Page fetch_page_rows(const Repository& repo, Sql page_sql, nb::handle filter, nb::handle limit, nb::handle offset,
                     nb::handle lead) {
    // Asking for limit + 1 rows lets one longer result show that the page was cut, with no second
    // query.
    nb::object one_more = host::add(limit, nb::int_(1));
    nb::list page_values;
    if (lead.is_valid()) page_values.extend(lead);
    page_values.extend(filter);
    page_values.append(one_more);
    page_values.append(offset);
    nb::object rows = fetchall(repo, page_sql, as_tuple(page_values));

    const bool truncated = host::compare(nb::int_(nb::len(rows)), limit, Py_GT);
    // rows[:limit], with the host's slice rules.
    return Page{nb::none(), host::slice(rows, nb::handle(), limit), truncated};
}

}  // namespace dq::repository

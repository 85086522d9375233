// The count-then-page reads shared by every paged query.
#include "repository/paging.hpp"

namespace dq::repository {

Page fetch_page(const Repository& repo, Sql count_sql, Sql page_sql, nb::handle filter, nb::handle limit,
                nb::handle offset, nb::handle lead) {
    nb::object count_params = nb::steal(PySequence_Tuple(filter.ptr()));
    if (!count_params.is_valid()) throw nb::python_error();
    nb::object total = count_or_zero(fetchone(repo, count_sql, count_params));
    Page page = fetch_page_rows(repo, page_sql, count_params, limit, offset, lead);
    page.total_count = std::move(total);
    return page;
}

Page fetch_page_rows(const Repository& repo, Sql page_sql, nb::handle filter, nb::handle limit, nb::handle offset,
                     nb::handle lead) {
    nb::object one_more = nb::steal(PyNumber_Add(limit.ptr(), nb::int_(1).ptr()));
    if (!one_more.is_valid()) throw nb::python_error();
    nb::list page_values;
    if (lead.is_valid()) page_values.extend(lead);
    page_values.extend(filter);
    page_values.append(one_more);
    page_values.append(offset);
    nb::object page_params = nb::steal(PyList_AsTuple(page_values.ptr()));
    if (!page_params.is_valid()) throw nb::python_error();
    nb::object rows = fetchall(repo, page_sql, page_params);

    const Py_ssize_t size = PyObject_Size(rows.ptr());
    if (size < 0) throw nb::python_error();
    const int truncated = PyObject_RichCompareBool(nb::int_(size).ptr(), limit.ptr(), Py_GT);
    if (truncated < 0) throw nb::python_error();
    // rows[:limit], with the host's slice rules.
    nb::object head = nb::steal(PySlice_New(nullptr, limit.ptr(), nullptr));
    if (!head.is_valid()) throw nb::python_error();
    nb::object kept = nb::steal(PyObject_GetItem(rows.ptr(), head.ptr()));
    if (!kept.is_valid()) throw nb::python_error();
    return Page{nb::none(), std::move(kept), truncated == 1};
}

}  // namespace dq::repository

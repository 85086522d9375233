// One page of an in-memory list, cut with the host's slicing and integer rules.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// items[offset:offset + limit], with the facts a paged answer reports:
//   ListPage p = list_page(files, offset, limit);
//   p.items    the page (a new list for a list; negative positions count
//              back from the end, positions past it are ignored)
//   p.count    len(p.items)
//   p.total    len(items)
//   p.truncated  offset + limit < len(items)
// offset and limit are Python numbers, added and compared as the host does;
// one that is not an integer raises the host's TypeError. Whether items
// remain after the page itself is host::more_after(offset, count, total).
struct ListPage {
    nb::object items;
    Py_ssize_t count;
    Py_ssize_t total;
    bool truncated;
};
ListPage list_page(nb::handle items, nb::handle offset, nb::handle limit);

}  // namespace dq::repository

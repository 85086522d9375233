// Upkeep of the index database: closing, optimisation, counts and emptying.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// Closes the database wrapper; the repository keeps it as its db.
void close(const Repository& repo);

// Runs ANALYZE, then PRAGMA optimize, and returns {"analyze_ms",
// "optimize_ms", "total_ms"} (total = the sum of the two), after logging
// both at debug level on the module's logger.
nb::dict run_optimization(const Repository& repo);

// {"file_count", "symbol_count", "error_count": 0}.
nb::dict get_statistics(const Repository& repo);

// Deletes every edge, symbol and file, in this order; components, pending
// references, understanding entries and the query cache stay.
void clear_all(const Repository& repo);

}  // namespace dq::repository

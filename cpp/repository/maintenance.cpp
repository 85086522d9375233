// Index maintenance: optimisation with its timings, counts and emptying of the index.
#include "repository/maintenance.hpp"

#include "repository/plan_facts.hpp"

#include <chrono>

namespace dq::repository {

namespace {

// Statement texts for the maintenance operations. timed_ms takes its statement as Text&, not const
// Text&, so these are kept as mutable objects rather than const ones.
constinit Text kAnalyze{"ANALYZE"};
constinit Text kOptimize{"PRAGMA optimize"};
constinit Text kFileCount{"SELECT COUNT(*) FROM files"};
constinit Text kSymbolCount{"SELECT COUNT(*) FROM symbols"};
constinit Text kDeleteEdges{"DELETE FROM edges"};
constinit Text kDeleteSymbols{"DELETE FROM symbols"};
constinit Text kDeleteFiles{"DELETE FROM files"};
// A printf-style format handed to the logger together with the two timings; each %.2f shows two
// decimals, so 3.14159 ms is logged as 3.14ms.
constinit Text kOptimizedFormat{"Database optimization completed: ANALYZE=%.2fms, optimize=%.2fms"};

// Milliseconds that `statement` took, on the monotonic clock.
double timed_ms(const Repository& repo, Text& statement) {
    // steady_clock is monotonic, so a change of the system clock while the statement runs cannot
    // make the measured span negative or too long.
    const auto start = std::chrono::steady_clock::now();
    execute(repo, statement);
    // duration<double> with the default ratio counts seconds as a floating value, so a statement
    // that took 0.0042 s returns 4.2 after the multiplication below.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count() * 1000;
}

}  // namespace

void close(const Repository& repo) {
    // The plan facts are forgotten before the wrapper's close is called, so they are dropped even
    // if closing raises.
    forget_plan_facts(repo);
    host::call_method<"close">(repo.db);
}

nb::dict run_optimization(const Repository& repo) {
    nb::dict timings;
    const double analyze_ms = timed_ms(repo, kAnalyze);
    timings["analyze_ms"] = analyze_ms;
    const double optimize_ms = timed_ms(repo, kOptimize);
    timings["optimize_ms"] = optimize_ms;
    // total_ms is the sum of the two spans, not a third measurement, so it leaves out the time
    // spent between them; 12.5 and 0.75 give 13.25.
    timings["total_ms"] = analyze_ms + optimize_ms;
    // The arguments go unformatted: the text is made only if a handler emits it.
    host::call_method<"debug">(loaded().logger, kOptimizedFormat.get(), nb::float_(analyze_ms),
                               nb::float_(optimize_ms));
    return timings;
}

nb::dict get_statistics(const Repository& repo) {
    nb::object files = count_or_zero(fetchone(repo, kFileCount));
    nb::object symbols = count_or_zero(fetchone(repo, kSymbolCount));
    nb::dict stats;
    stats["file_count"] = files;
    stats["symbol_count"] = symbols;
    // error_count is the literal 0 on every call; no query here reads errors.
    stats["error_count"] = 0;
    return stats;
}

void clear_all(const Repository& repo) {
    // Edges go first, then symbols, then files. Edges join symbols, as get_references_to pairs
    // each edge with a symbol, and symbols belong to files, so at each step no remaining row
    // points at a deleted one.
    execute(repo, kDeleteEdges);
    execute(repo, kDeleteSymbols);
    execute(repo, kDeleteFiles);
}

}  // namespace dq::repository

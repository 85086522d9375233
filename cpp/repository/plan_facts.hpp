// What the symbol plans keep between reads: facts of the data, each checked as it is read from the database.
//
// A fact is what one probe statement answered about the data (a kind's rows
// counted up to a cap, a share of a sample, the exported name at a position):
// a pure function of the data and of the fact's key. The facts are kept on
// the Repository while the database stays at the version they were read at,
// so that a read may skip a probe whose answer is kept; which plan it takes
// never depends on what is kept. A read's own count bounds some of them from
// below (a kind counted whole holds at least the rows a read of the kind
// counts); a count past such a bound means they are of other data (a write
// rolled back after they were read) and drops them all.
//
// What is kept is bounded in bytes (kKeptBytes): a fact whose key is longer
// than kLongestKey is not kept, and the facts start anew once they would
// take more.
#pragma once

#include "repository/repository.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dq::repository {

// An id read from the database (a symbol's or a file's): an exact int within
// 64 bits, or nothing for NULL where `nullable`. Ids bound windows of ids and
// walks, so any other value raises ValueError ("the database answered inf
// for the least symbol id"). Ids are never taken through a double.
std::optional<std::int64_t> row_id(nb::handle row, Py_ssize_t column, const char* what, bool nullable = true);
// A count read from the database: an int, or a float (as total() answers),
// that is a whole number from 0 to 2**53; nothing for NULL. Counts price
// accesses and size walks, so any other value (nan, inf, -1, 1.5, a str)
// raises ValueError.
std::optional<double> row_count(nb::handle row, Py_ssize_t column, const char* what);
double count_value(nb::handle value, const char* what);

// The state of the database that facts belong to: the connection's changes
// and the database's data version (which other connections' commits move),
// then the tables' extent: the symbols' least and greatest id, the pages, the
// files' greatest id. Neither counter moves back when a transaction is rolled
// back, nor tells a connection opened anew (the wrapper's own close and
// connect, maybe on another file) from the last one: the extent does, where
// rows were added or removed.
using Version = std::array<std::optional<std::int64_t>, 6>;
// The statement's columns that read it, in that order.
extern const char* const kVersionColumns[6];
constexpr Py_ssize_t kFilesColumn = 5;

// The symbols' ids and pages. span is high - low + 1 (at least the number of
// symbols), worked out without overflow and kept as a double: it prices
// accesses, never addresses a row.
struct TableExtent {
    std::int64_t low = 0, high = -1;
    double span = 0, pages = 0;
};

// The exported symbols counted up to `cap` (a quarter of the files' greatest
// id, at least 64), with that id.
struct ExportedCount {
    double files = 0, cap = 0, count = 0;
};

// The kinds of keyed facts; a key is its kind, then its text.
enum class Fact : char {
    KindCount = 'k',      // a kind's rows counted up to the cap, by kind
    RangeCount = 'r',     // a name range's, by its bounds
    KindShare = 'K',      // shares of a sample, by their text and the sample's runs
    RangeShare = 'R',
    LikeShare = 'L',
    PassingShare = 'P',
    ExportedShare = 'E',
    SortedRows = 'S',     // the rows a sorted page of exported symbols reads, by access and key
    ReadCount = 'C',      // a planned read's own count, by its statement and values
};

struct PlanFacts {
    std::optional<Version> version;
    std::optional<TableExtent> table;
    std::optional<ExportedCount> exported;
    std::map<std::string, double> numbers;
    // The walks of exported names that came back short, by kind and files'
    // test: the most names walked, and the fewest rows wanted, of any.
    std::map<std::string, std::pair<double, double>> short_walks;
    // The id of the exported symbol at each budget's position in name order,
    // by the budget (nothing: fewer exported names than that).
    std::map<std::int64_t, std::optional<std::int64_t>> walk_ends;
    std::size_t bytes = 0;  // kept by the three maps, as kept_bytes counts them
};

// The bound on what the maps keep, and on one key.
constexpr std::size_t kKeptBytes = std::size_t{1} << 20, kLongestKey = std::size_t{1} << 16;

// The repository's facts, made on first use.
PlanFacts& facts_of(const Repository& repo);

// The version that a probe statement read (its first columns, each checked),
// on which the facts are settled: where they are of another, they start anew
// and `changed` is set. Without both counters nothing tells a change, and
// nothing is kept.
Version settle_version(const Repository& repo, nb::handle row, bool& changed);

// The facts where they are still of `version` (read by this call's probe),
// else nothing: another read between two calls of the wrapper may have
// settled them on another.
PlanFacts* facts_at(const Repository& repo, const Version& version);

std::string fact_key(Fact fact, std::string_view text, int runs = 0);
std::optional<double> kept_number(const Repository& repo, const Version& version, const std::string& key);
// Keeps a number, a short walk or a walk's end, within the bound in bytes.
void keep_number(PlanFacts& facts, std::string key, double value);
void keep_short_walk(PlanFacts& facts, const std::string& key, std::pair<double, double> walk);
void keep_walk_end(PlanFacts& facts, std::int64_t budget, std::optional<std::int64_t> end);

// Drops every fact: a connection opened after a close counts its changes
// from nothing again, maybe on another file; and a read whose count passes
// what the facts allow shows that they are of other data.
void forget_plan_facts(const Repository& repo);

// A planned read's count (the value the wrapper answered), checked as a
// count. The facts are dropped where it passes `most` (the most rows that the
// counts the read took allow), or where the same statement with the same
// values counted otherwise at the same version (kept by `statement` and
// `values`, as read at `version`): either shows a write that was rolled back
// after they were read, which moves neither counter of the version.
double check_count(const Repository& repo, nb::handle total, double most, const Version* version = nullptr,
                   const std::string& statement = "", nb::handle values = nb::handle());

}  // namespace dq::repository

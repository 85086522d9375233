// Bounded probes of the symbols and a cost per row read, choosing the access of each filtered symbol read.
#include "repository/symbol_plans.hpp"

#include "host/py_ops.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dq::repository {

// The state of the database that kept facts belong to: the connection's
// changes and the database's data version (which other connections' commits
// move), then the extent of the tables: the symbols' least and greatest id,
// the pages, the files' greatest id. Neither counter moves back when a
// transaction is rolled back, nor tells a connection opened anew (the
// wrapper's own close and connect, maybe on another file) from the last one:
// the extent does, where rows were added or removed, for a few microseconds.
using Version = std::array<std::optional<double>, 6>;

// What the probes learnt of the tables, kept while the database stays as it
// was (its Version): the span of ids, a kind's rows and its
// share, the exported symbols, the share of rows in passing files, a name
// range's rows and share, a pattern's share. Agents ask with a few kinds
// again and again, and page through a search by asking it again, so a read
// then probes at most its name range. A count of nothing, which ends a read
// with no row, is never kept: a fact that has gone stale can only make a
// read slower, never change its answer.
struct PlanFacts {
    struct Table {
        double low = 0, span = 0, pages = 0;
    };
    struct Exported {
        double files = 0, cap = 0, count = 0;
    };
    std::optional<Version> version;
    std::optional<Table> table;
    std::optional<Exported> exported;
    std::optional<double> exported_share;
    std::map<std::pair<std::string, long>, double> kind_counts;  // (kind, cap): a capped count above 0
    std::map<std::string, double> kind_shares, passing_shares;
    // A name range's, by its bounds: the same read again, or its next page,
    // probes nothing but the version.
    std::map<std::pair<std::string, long>, double> range_counts;
    std::map<std::string, double> range_shares;
    // A pattern's without a name range, by its text.
    std::map<std::string, double> like_shares;
    // The walks of exported names that came back short, by kind and files'
    // test: the most names walked, and the fewest rows wanted, of any.
    std::map<std::string, std::pair<double, double>> short_walks;
    // The id of the exported symbol at each budget's position in name order,
    // by the budget (nothing: fewer exported names than that).
    std::map<long long, std::optional<long long>> walk_ends;
};

namespace {

// Entries counted past this tell only that a kind or a name range is not
// small; counting one costs about 70 ns, so a count stays near 20 µs.
constexpr long kCap = 256;
// Below this many symbols every access reads little (under 0.6 ms on a
// generated index of 1,000): no sample is drawn, and the kind and the name
// range are counted only up to kSmallCap.
constexpr long kSmallTable = 1024, kSmallCap = 64;
// Nanoseconds per row, measured on the standard library's and a generated
// index: an entry of the covering name index; a row found through the kind
// index (the table is sought anew for each, unless rows of the kind lie
// together: 250 to 700 ns); a row of a file, found through the file index (a
// file's rows lie together); the file looked up for a row that passed the
// symbol's filters; an exported name walked in order, its row and file read;
// a whole row through the sorter of a page that is not read in order.
// kWalked and kSorted are not what either costs per row (800 to 1,000 ns a
// walked name, 500 to 1,000 a sorted row, timed on the generated shapes):
// they stand for where the kept names lie in name order, which the page
// choice assumes even. In code, classes and constants (capitalised) come
// first and functions after them, so a walk for a constant ends early and
// one for a function late: with the measured costs, sympy's exported
// constants and functions outside .pyi and .md files took pages 1.7 times
// slower.
constexpr double kCovered = 100, kTableRow = 450, kFileRow = 250, kFileLookup = 190, kWalked = 1500,
                 kSorted = 2500;
// A row found through the kind index costs less on a small table, whose
// pages all lie in the cache: about 1.5 entries of the covering index on a
// generated index of 900 symbols, kTableRow on one of 50,000; between, by
// the logarithm of the size.
double table_row(double symbols) {
    const double small = 1.5 * kCovered;
    const double along = std::clamp(std::log(symbols / kSmallTable) / std::log(50.0), 0.0, 1.0);
    return small + along * (kTableRow - small);
}
// A search's row read through an index other than the covering one, where rows are
// wide: the table outgrows every cache and each row costs a page read, about
// 1.8 µs (a kind's rows read at 2.1 µs each on a generated index whose rows
// hold 2 KiB of signature and 2 KiB of docstring). The pages a row takes are
// the database's pages per symbol; the other tables and the indexes count
// in, so it errs high, which rows of a few hundred bytes (0.1 to 0.2 pages,
// well under kTableRow) absorb.
constexpr double kPageRead = 1800;
// The table read in rowid order: a row costs a little more than an entry of
// the covering index, plus its share of the pages read in turn (about 1.15
// entries a row on narrow rows, 2.6 where a row takes 1.2 pages, on generated
// indexes and the standard library's); but the file of each row that passes
// the symbol's filters lies where the last row's did, about a sixth of a
// lookup in name order (kFileLookup). Wide rows make its page, which sorts
// whole rows, dear: there it is not weighed.
constexpr double kTableOrderRow = 105, kTableOrderPage = 120, kFileInTurn = 30;
// In source files only, each such row's language is tested against the list,
// which the files first test once a file: timed against them, the table read
// took 0.83 of their time on the standard library's index (every file
// source) and 1.34 on a generated one (a sixth of the rows elsewhere).
constexpr double kLanguageInTurn = 100;
// The sample: runs of 4 ids. Each sampled row costs about 0.4 µs (0.6 with
// its file), so 32 rows in 8 runs, where only the shares of the kind, the
// range or a pattern are asked: those choose between accesses whose costs
// per row differ fourfold. The share of rows in source files chooses between
// accesses within a third of each other (the files first, a scan): 64 rows
// in 16 runs, with 32 the wrong one was taken for reads of 8 to 21 ms; and
// exported symbols keep the 64 that their choices were timed with.
constexpr int kSampleRuns = 8, kFileSampleRuns = 16, kSampleRun = 4;
// A page of a name range this deep or deeper is ranked before its rows are
// read whole (timed on the standard library's "t%": 15 % slower at 120 rows,
// 4 % faster at 1,020).
constexpr double kRankedRows = 500;
// Exported symbols are counted up to a quarter of the files, never fewer than this.
constexpr long kExportedCap = 64;
// Nanoseconds per file that a read file by file visits (its language and
// path tested, its exported symbols sought), and per exported symbol read
// through their index by file (the entry, its file looked up and tested).
constexpr double kFileVisit = 300, kExportedEntry = 300;
constexpr long long kWindows = 4, kWindow = 64;

// The value of a probe column as a double; nothing for NULL.
std::optional<double> number(nb::handle row, Py_ssize_t index) {
    nb::object value = row_item(row, index);
    if (value.is_none()) return std::nullopt;
    return host::exact_double(value);
}

// The single row of a probe statement, passed with its tuple of values
// (empty for the version's) as every probe is.
nb::object probe_row(const Repository& repo, Sql sql, nb::handle params) {
    nb::object rows = fetchall(repo, sql, as_tuple(params));
    if (nb::len(rows) != 1) return nb::none();
    return nb::borrow(rows[0]);
}

nb::object probe_row(const Repository& repo, const std::string& sql, nb::handle params) {
    return probe_row(repo, Sql(sql_text(sql)), params);
}

// A condition on symbols and the values of its placeholders, appended to a
// probe's parameters each time its text is written.
struct Condition {
    const char* text;
    std::vector<nb::handle> values;
};

// The rows that meet a condition, counted up to `cap`. Whether the cap is
// reached is asked first, by stepping over the entries (about 45 ns each,
// against 75 for counting them: 11 µs instead of 19 at 256), and only a
// shorter count is counted (which then costs 20 % more).
std::string capped_count(const Condition& condition, long cap, nb::list& params) {
    const std::string rows = "SELECT 1 FROM symbols s WHERE " + std::string(condition.text);
    for (int copy = 0; copy < 2; ++copy)
        for (nb::handle value : condition.values) params.append(value);
    return "CASE WHEN EXISTS (" + rows + " LIMIT 1 OFFSET " + std::to_string(cap - 1) + ") THEN " +
           std::to_string(cap) + " ELSE (SELECT count(*) FROM (" + rows + " LIMIT " + std::to_string(cap) + ")) END";
}

// The names of a literal prefix, as the NOCASE name index orders them.
constexpr const char* kInRange = "s.name >= ? COLLATE NOCASE AND s.name < ? COLLATE NOCASE";

// What the first probe learnt: the span of ids (at least the number of
// symbols) and the capped counts asked for (nothing when not asked).
struct Counts {
    double low = 0, span = 0;
    std::optional<double> kind, range;
    // For exported symbols: the span of file ids, and the exported symbols
    // counted up to a quarter of it (at least kExportedCap).
    double files = 0;
    std::optional<double> exported, exported_cap;
    bool empty = false;  // no symbol at all, or none of the kind, name range or exported
    // The cap of the kind and range counts: kSmallCap on a small table
    // (search only).
    double cap = kCap;
    // A row read through the kind index (or found by id): table_row, or
    // the page reads that it costs where rows are wide.
    double row = kTableRow;
    // A row of the table read in rowid order; nothing where rows are wide.
    std::optional<double> in_turn;
    // The version of the facts these came with, for the sample to use them.
    std::optional<Version> version;
    // The facts the probe took had been learnt before the database changed:
    // nothing else here holds.
    bool stale = false;
    // The name range's share in a sample that the probe drew itself.
    std::optional<double> range_sampled;
};

// Entries kept per map of PlanFacts before it starts anew: kinds and
// exclusions are few in practice, but a caller may send any.
constexpr size_t kKeptFacts = 256;

template <class Map, class Key, class Value>
void keep_fact(Map& map, Key key, Value value) {
    if (map.size() >= kKeptFacts) map.clear();
    map.insert_or_assign(std::move(key), value);
}

template <class Map, class Key>
std::optional<double> kept_fact(const Map& map, const Key& key) {
    auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

// The repository's facts, made on first use.
PlanFacts& facts_of(const Repository& repo) {
    if (!repo.plan_facts) repo.plan_facts = std::make_shared<PlanFacts>();
    return *repo.plan_facts;
}

// The columns of the first probe statement that read the Version; the
// files' greatest id is the span of file ids that exported symbols are
// counted against.
constexpr Py_ssize_t kFilesColumn = 5;
const char* const kVersionColumns[] = {"total_changes()", "(SELECT data_version FROM pragma_data_version())",
                                       "(SELECT min(id) FROM symbols)", "(SELECT max(id) FROM symbols)",
                                       "(SELECT page_count FROM pragma_page_count())", "(SELECT max(id) FROM files)"};

// The version of the database that a probe read: where the facts are of
// another, they are started anew, and `changed` is set. A fact is only ever
// copied out or written with the GIL held, between calls of the wrapper
// (which release it), so no reference into the maps is held across one.
std::optional<Version> settle_version(const Repository& repo, nb::handle row, bool& changed) {
    std::optional<Version> version;
    std::optional<double> changes = number(row, 0), data = number(row, 1);
    if (changes && data) {
        version = Version{};
        for (Py_ssize_t n = 0; n < static_cast<Py_ssize_t>(version->size()); ++n) (*version)[n] = number(row, n);
    }
    PlanFacts& facts = facts_of(repo);
    changed = !version || facts.version != version;
    if (changed) {
        facts = PlanFacts{};
        facts.version = version;
    }
    return version;
}

// The cap of a kind's and a name range's counts: kSmallCap on a small
// table (search only).
long cap_of(double span, bool exported) { return exported || span >= kSmallTable ? kCap : kSmallCap; }

// A search's row read through the kind index (or found by id): table_row,
// or the page reads that it costs where rows are wide.
double row_cost(const PlanFacts::Table& table) {
    const double wide = table.span >= kSmallTable ? table.pages / table.span * kPageRead : 0;
    return std::max(table_row(table.span), wide);
}

// A search's row of the table read in rowid order; nothing where rows are
// wide (row_cost above kTableRow) or the table small (every access reads
// little there).
std::optional<double> in_turn_cost(const PlanFacts::Table& table) {
    if (table.span < kSmallTable || row_cost(table) > kTableRow) return std::nullopt;
    return kTableOrderRow + table.pages / table.span * kTableOrderPage;
}

// The key of a passing share: the languages, and the excluded patterns and
// their test; nothing where a value is not a str.
std::optional<std::string> passing_key(nb::handle languages, nb::handle excluded, const char* exclusion_sql) {
    std::string key;
    for (nb::handle items : {languages, excluded}) {
        if (!items.is_valid()) continue;
        for (nb::handle item : items) {
            if (!PyUnicode_CheckExact(item.ptr())) return std::nullopt;
            key += host::utf8(item);
            key += '\x1f';
        }
        key += '\x1e';
    }
    return key + exclusion_sql;
}

// What the kept facts hold for one read, copied out; the probe then tells
// whether they are still of the database.
struct Known {
    std::optional<PlanFacts::Table> table;
    std::optional<PlanFacts::Exported> exported;
    std::string kind_key, range_key;
    std::optional<double> kind_count, kind_share, passing, range_count, range_share;
};

// The key of a name range's facts: its bounds.
std::string range_key(const NameRange& range) { return host::utf8(range.lower) + '\x1f' + host::utf8(range.upper); }

// A sample's ids: `runs` runs of kSampleRun ids spread over the span from
// its first id (ids are dense unless rows were deleted), appended to params.
void append_sample_ids(nb::list& params, double low, double span, int runs) {
    const long long first = static_cast<long long>(low);
    const long long step = std::max(1LL, static_cast<long long>((span - kSampleRun) / runs));
    for (int run = 0; run < runs; ++run)
        for (int k = 0; k < kSampleRun; ++k) params.append(nb::int_(first + run * step + k));
}

Known known_facts(const Repository& repo, nb::handle kind, nb::handle languages, bool exported,
                  const NameRange* range = nullptr) {
    Known known;
    const PlanFacts& facts = facts_of(repo);
    known.table = facts.table;
    if (range) {
        known.range_key = range_key(*range);
        if (known.table)
            known.range_count =
                kept_fact(facts.range_counts, std::make_pair(known.range_key, cap_of(known.table->span, false)));
        known.range_share = kept_fact(facts.range_shares, known.range_key);
    }
    if (exported) known.exported = facts.exported;
    if (kind.is_valid()) {
        known.kind_key = host::utf8(kind);
        if (known.table)
            known.kind_count =
                kept_fact(facts.kind_counts, std::make_pair(known.kind_key, cap_of(known.table->span, exported)));
        known.kind_share = kept_fact(facts.kind_shares, known.kind_key);
    }
    if (languages.is_valid())
        if (std::optional<std::string> key = passing_key(languages, nb::handle(), ""))
            known.passing = kept_fact(facts.passing_shares, *key);
    return known;
}

// One statement: the span, then the capped counts asked for, each left out
// where the facts hold it. Its text is fixed for each shape and binds the
// range's bounds rather than a LIKE pattern, so the wrapper's statement
// cache keeps it prepared. For exported symbols the probe also reads the
// span of file ids and the exported symbols counted up to a quarter of it.
Counts count_probe(const Repository& repo, const Known& known, nb::handle kind, const NameRange* range,
                   bool exported = false, bool range_exists = false, bool range_sample = false) {
    Counts counts;
    std::optional<PlanFacts::Table> table = known.table;
    std::optional<PlanFacts::Exported> exported_facts = known.exported;
    const std::string& kind_key = known.kind_key;
    std::optional<double> kind_count = known.kind_count;

    // The version of the database comes first, always; it holds the span.
    std::vector<std::string> columns(std::begin(kVersionColumns), std::end(kVersionColumns));
    nb::list params;
    if (exported && !exported_facts) {
        // Reading the exported symbols through their index beats going file
        // by file where they are fewer than the files; counting them up to a
        // quarter of the files tells where. The range of every file id keeps
        // SQLite on their partial index (it prefers the covering name index,
        // which holds every symbol).
        const std::string cap =
            "max(coalesce((SELECT max(id) FROM files), 0) / 4, " + std::to_string(kExportedCap) + ")";
        // Most often they are fewer than that: counted straight away.
        columns.push_back(cap);
        columns.push_back("(SELECT count(*) FROM (SELECT 1 FROM symbols s WHERE " + std::string(kExportedByFile) +
                          " LIMIT " + cap + "))");
    }
    const Condition of_kind{"s.kind = ?", {kind}};
    // Exported symbols count their kind to kCap whatever the size of the
    // table, and so does a search's first read, which does not know the span:
    // a statement that chose its cap by the span took a new connection as
    // long again to prepare (a tenth of a millisecond).
    const long cap = exported || !table ? kCap : cap_of(table->span, false);
    auto counted = [&](const Condition& condition) { return capped_count(condition, cap, params); };
    const bool count_kind = kind.is_valid() && !kind_count, count_range = range && !known.range_count;
    bool kind_column = count_kind, range_column = count_range;
    std::string from;
    if (count_kind && range && !count_range) {
        // The range's rows are kept: the kind is counted only past the cap.
        kind_column = *known.range_count >= cap;
        if (kind_column) columns.push_back(counted(of_kind));
    } else if (count_kind && range) {
        // A name range under the cap is read whatever the kind: the kind's
        // rows are counted only past it (CASE runs its subquery only then).
        columns.push_back("CASE WHEN r < " + std::to_string(cap) + " THEN NULL ELSE " + counted(of_kind) + " END");
        columns.emplace_back("r");
        from = " FROM (SELECT " + counted({kInRange, {range->lower, range->upper}}) + " AS r)";
    } else if (count_kind) {
        columns.push_back(counted(of_kind));
    } else if (count_range && range_exists) {
        // Whether the range holds a name is all that the choice asks; or
        // that and, where it does, its share in a sample of 32 rows, as one
        // value: 1 + the rows found times 64 + those in the range (0 only
        // where the range is empty, whatever the sample finds).
        const std::string exists = std::string("EXISTS (SELECT 1 FROM symbols s WHERE ") + kInRange + ")";
        params.append(range->lower);
        params.append(range->upper);
        if (range_sample && table) {
            columns.push_back("CASE WHEN " + exists + " THEN (SELECT 1 + count(*) * 64 + total(" + kInRange +
                              ") FROM symbols s WHERE s.id IN (" + placeholders(kSampleRuns * kSampleRun) +
                              ")) ELSE 0 END");
            params.append(range->lower);
            params.append(range->upper);
            append_sample_ids(params, table->low, table->span, kSampleRuns);
        } else {
            columns.push_back(exists);
            range_sample = false;
        }
    } else if (count_range) {
        columns.push_back(counted({kInRange, {range->lower, range->upper}}));
    }

    std::string sql = "SELECT ";
    for (size_t n = 0; n < columns.size(); ++n) sql += (n ? ", " : "") + columns[n];
    nb::object row = probe_row(repo, sql + from, params);
    if (row.is_none()) return counts;
    bool changed = false;
    const std::optional<Version> version = settle_version(repo, row, changed);
    // Facts taken from before a change: the caller probes again without them.
    counts.stale = changed && (known.table || known.exported || known.kind_count);
    if (counts.stale) return counts;
    Py_ssize_t column = 2;
    const bool table_counted = !table;
    {
        std::optional<double> low = number(row, column++), high = number(row, column++);
        std::optional<double> pages = number(row, column++);
        ++column;  // the files' greatest id
        if (!low || !high) {
            counts.empty = true;  // no symbols
            return counts;
        }
        table = PlanFacts::Table{*low, *high - *low + 1, pages.value_or(0)};
    }
    counts.low = table->low;
    counts.span = table->span;
    counts.cap = static_cast<double>(cap);
    counts.row = row_cost(*table);
    counts.in_turn = in_turn_cost(*table);
    const bool exported_counted = exported && !exported_facts;
    if (exported_counted) {
        PlanFacts::Exported found;
        found.files = number(row, kFilesColumn).value_or(0);
        std::optional<double> cap = number(row, column++), count = number(row, column++);
        counts.exported_cap = cap;
        counts.exported = count;
        if (cap && count && *count > 0) exported_facts = PlanFacts::Exported{found.files, *cap, *count};
        counts.files = found.files;
    } else if (exported) {
        counts.files = exported_facts->files;
        counts.exported_cap = exported_facts->cap;
        counts.exported = exported_facts->count;
    }
    if (kind_column) kind_count = number(row, column++);
    if (kind.is_valid()) counts.kind = kind_count;
    if (range_column) counts.range = number(row, column++);
    if (range && !range_column) counts.range = known.range_count;
    if (range_column && range_sample && counts.range && *counts.range != 0) {
        const double value = *counts.range - 1, found = std::floor(value / 64);
        if (found >= kSampleRuns) counts.range_sampled = (value - found * 64 + 0.5) / (found + 0.5);
    }
    // A range that holds a name is not counted: unknown, as past a cap.
    const bool range_counted = range_column && !range_exists;
    if (range_column && range_exists && counts.range && *counts.range != 0) counts.range.reset();
    counts.empty = (counts.kind && *counts.kind == 0) || (counts.range && *counts.range == 0) ||
                   (counts.exported && *counts.exported == 0);

    if (repo.plan_facts->version == version && version) {
        PlanFacts& now = *repo.plan_facts;
        if (table_counted) now.table = table;
        if (exported_counted && exported_facts) now.exported = exported_facts;
        if (kind_column && kind_count && *kind_count > 0)
            keep_fact(now.kind_counts, std::make_pair(kind_key, cap), *kind_count);
        if (range_counted && counts.range && *counts.range > 0)
            keep_fact(now.range_counts, std::make_pair(known.range_key, cap), *counts.range);
        if (counts.range_sampled) keep_fact(now.range_shares, known.range_key, *counts.range_sampled);
    }
    counts.version = version;
    return counts;
}

// Shares of the symbols, from a sample of 32 or 64 in runs of ids spread over
// the span: in the name range, exported, in files that pass the language
// (and extension) test; and of the kind, from windows of ids. Nothing when
// too few sampled ids exist.
struct Shares {
    double kind = 1, range = 1, exported = 1, passing = 1, like = 1;
};

struct SampleOf {
    nb::handle kind;
    const NameRange* range = nullptr;
    nb::handle pattern;  // a LIKE pattern that no name range holds
    bool exported = false;
    nb::handle languages, excluded;
    const char* exclusion_sql = "";
};

std::optional<std::string> passing_key(const SampleOf& of) {
    return passing_key(of.languages, of.excluded, of.exclusion_sql);
}

std::optional<Shares> sample_rows(const Repository& repo, const Counts& counts, const SampleOf& of);

// The repository's facts, where they are those the counts came with.
PlanFacts* current(const Repository& repo, const Counts& counts) {
    return repo.plan_facts && counts.version && repo.plan_facts->version == counts.version ? repo.plan_facts.get()
                                                                                           : nullptr;
}

// The shares of a sample that the facts hold.
struct KeptShares {
    std::optional<double> kind, passing, exported, range, like;
};

KeptShares kept_shares(const Repository& repo, const Counts& counts, const SampleOf& of) {
    KeptShares kept;
    const PlanFacts* facts = current(repo, counts);
    if (!facts) return kept;
    if (of.kind.is_valid()) kept.kind = kept_fact(facts->kind_shares, host::utf8(of.kind));
    if (of.languages.is_valid())
        if (std::optional<std::string> key = passing_key(of)) kept.passing = kept_fact(facts->passing_shares, *key);
    if (of.exported) kept.exported = facts->exported_share;
    if (of.range) kept.range = kept_fact(facts->range_shares, range_key(*of.range));
    if (of.pattern.is_valid()) kept.like = kept_fact(facts->like_shares, host::utf8(of.pattern));
    return kept;
}

// The shares the facts hold (`kept`, from kept_shares for the same `of`)
// are taken from them; the others sampled, and kept.
std::optional<Shares> sample(const Repository& repo, const Counts& counts, const SampleOf& of,
                             const KeptShares& kept) {
    SampleOf ask = of;
    if (kept.kind) ask.kind = nb::handle();
    if (kept.passing) ask.languages = nb::handle(), ask.excluded = nb::handle();
    if (kept.exported) ask.exported = false;
    if (kept.range) ask.range = nullptr;
    if (kept.like) ask.pattern = nb::handle();
    std::optional<Shares> shares = Shares{};
    if (ask.kind.is_valid() || ask.range || ask.pattern.is_valid() || ask.exported || ask.languages.is_valid())
        shares = sample_rows(repo, counts, ask);
    if (!shares) return shares;
    if (kept.kind) shares->kind = *kept.kind;
    if (kept.passing) shares->passing = *kept.passing;
    if (kept.exported) shares->exported = *kept.exported;
    if (kept.range) shares->range = *kept.range;
    if (kept.like) shares->like = *kept.like;
    if (PlanFacts* now = current(repo, counts)) {
        if (ask.pattern.is_valid()) keep_fact(now->like_shares, host::utf8(ask.pattern), shares->like);
        if (ask.range) keep_fact(now->range_shares, range_key(*ask.range), shares->range);
        if (ask.kind.is_valid()) keep_fact(now->kind_shares, host::utf8(ask.kind), shares->kind);
        if (ask.languages.is_valid())
            if (std::optional<std::string> key = passing_key(ask))
                keep_fact(now->passing_shares, *key, shares->passing);
        if (ask.exported) now->exported_share = shares->exported;
    }
    return shares;
}

std::optional<Shares> sample_rows(const Repository& repo, const Counts& counts, const SampleOf& of) {
    std::string sql = "SELECT count(*)";
    nb::list params;
    const auto low = static_cast<long long>(counts.low);
    // A kind's share decides between its index and the others where it is
    // a few per cent, which 64 rows cannot tell: its rows are counted in 4
    // windows of up to 64 ids through the kind index (rowid ranges of one
    // kind), at most 256 entries. Where the capped count leaves a kind
    // unknown only above a twentieth of the symbols, the sampled rows tell
    // its share well enough, and the windows would read a third of a small
    // table.
    double window_ids = 0;
    const bool windows = counts.span >= kCap * 20;
    if (of.kind.is_valid() && !windows) {
        sql += ", total(s.kind = ?)";
        params.append(of.kind);
    } else if (of.kind.is_valid()) {
        const long long width = std::min<long long>(kWindow, static_cast<long long>(counts.span) / kWindows);
        for (int w = 0; w < kWindows && width > 0; ++w) {
            const long long first = low + static_cast<long long>(counts.span * w / kWindows);
            sql += w == 0 ? ", " : " + ";
            sql += "(SELECT count(*) FROM symbols WHERE kind = ? AND id BETWEEN ? AND ?)";
            params.append(of.kind);
            params.append(nb::int_(first));
            params.append(nb::int_(first + width - 1));
            window_ids += static_cast<double>(width);
        }
        if (window_ids == 0) sql += ", 0";
    }
    if (of.range) {
        sql += ", total(s.name >= ? COLLATE NOCASE AND s.name < ? COLLATE NOCASE)";
        params.append(of.range->lower);
        params.append(of.range->upper);
    }
    if (of.pattern.is_valid()) {
        sql += ", total(s.name LIKE ? ESCAPE '\\')";
        params.append(of.pattern);
    }
    if (of.exported) sql += ", total(s.is_export = 1)";
    if (of.languages.is_valid()) {
        nb::tuple langs = nb::borrow<nb::tuple>(of.languages);
        sql += ", total(f.language IN (" + placeholders(langs.size()) + ")" + of.exclusion_sql +
               ") FROM symbols s CROSS JOIN files f ON f.id = s.file_id";
        params.extend(langs);
        if (of.excluded.is_valid()) params.extend(of.excluded);
    } else {
        sql += " FROM symbols s";
    }
    const int runs = of.languages.is_valid() || of.exported ? kFileSampleRuns : kSampleRuns;
    sql += " WHERE s.id IN (" + placeholders(static_cast<size_t>(runs * kSampleRun)) + ")";
    // Ids are dense unless rows were deleted: runs spread from the first id.
    append_sample_ids(params, counts.low, counts.span, runs);
    nb::object row = probe_row(repo, sql, params);
    if (row.is_none()) return std::nullopt;
    std::optional<double> found = number(row, 0);
    if (!found || *found < runs) return std::nullopt;
    Shares shares;
    Py_ssize_t column = 1;
    auto share = [&](double& into) {
        std::optional<double> hits = number(row, column++);
        // Half a row more than seen: a share never comes out as nothing at all.
        into = hits ? (*hits + 0.5) / (*found + 0.5) : 1;
    };
    if (of.kind.is_valid() && !windows) {
        share(shares.kind);
    } else if (of.kind.is_valid()) {
        std::optional<double> hits = number(row, column++);
        shares.kind = hits && window_ids > 0 ? std::min(1.0, (*hits + 0.5) / (window_ids + 0.5)) : 0.5;
    }
    if (of.range) share(shares.range);
    if (of.pattern.is_valid()) share(shares.like);
    if (of.exported) share(shares.exported);
    if (of.languages.is_valid()) share(shares.passing);
    return shares;
}

// A capped count as a share of the symbols, or nothing when it reached the cap.
std::optional<double> small_share(const std::optional<double>& count, const Counts& counts) {
    if (!count || *count >= counts.cap) return std::nullopt;
    return *count / std::max(counts.span, 1.0);
}

}  // namespace

// The access of a search that reads least, given the shares of the kind
// (ks) and of the name range (rs): a row's file is looked up to test its
// language for every row that passed the symbol's own filters (of a
// pattern without a name range, the share `like` of them), in whichever
// file. A name range reads part of what the scan reads: it stands for the
// scan wherever the query has one.
struct SearchCosts {
    double n, row, passing = 1, like = 1;
    bool kind, range, source;
    std::optional<double> in_turn;  // a row of the table in rowid order, where weighed

    Access cheapest(double ks, double rs) const {
        const double matched = n * ks * rs * like;
        Access best = range ? Access::Name : Access::Scan;
        double cost = n * (range ? rs : 1) * kCovered + matched * kFileLookup;
        auto consider = [&](Access access, double estimate) {
            if (estimate < cost) best = access, cost = estimate;
        };
        if (kind) consider(Access::Kind, n * ks * row + matched * kFileLookup);
        // Files first reads each passing file's rows once, whatever the
        // pattern: weighed on an index of source files alone too, where a
        // pattern that most names match makes the scan look up the file of
        // nearly every row.
        if (source) consider(Access::Files, n * passing * kFileRow);
        // Only the rows that pass the symbol's filters have their file looked
        // up, and in source files only, tested against every language.
        if (in_turn) consider(Access::Plain, n * *in_turn + matched * (kFileInTurn + (source ? kLanguageInTurn : 0)));
        return best;
    }

    // Whether the range's share, known to lie between `low` and 1, can
    // change the choice: each cost is linear in it, so its two ends decide.
    bool range_decides(double ks, double low) const { return cheapest(ks, low) != cheapest(ks, 1); }
};

SearchPlan plan_search(const Repository& repo, const SearchFilters& filters) {
    const bool kind = filters.kind.is_valid(), range = filters.range != nullptr,
               source = filters.languages.is_valid();
    // A pattern that begins with a wildcard, in any file and of any kind, can
    // only be read whole: through the covering name index, or the table in
    // rowid order, whose choice the share of names it matches makes (a
    // sample, kept by the pattern's text), unless the facts tell that the
    // table is small or its rows wide.
    if (!kind && !range && !source) {
        const std::optional<PlanFacts::Table> table = facts_of(repo).table;
        if (table && !in_turn_cost(*table)) return {Access::Scan, true};
    }
    // A name range, in any file and of any kind, reads fewer entries of the
    // covering index than the scan, which is the one other way: no probe,
    // and the count tells whether the page is ranked first.
    if (range && !kind && !source) return {Access::Name, false, true};
    // A name range whose rows the facts hold is not probed. A shallow page
    // of another, where the facts hold the kind's share (past the cap) and
    // the passing share: the range is counted only where a range of a few
    // names would be read otherwise than one that a sample of 32 rows misses
    // (the least share it tells). Else the probe asks only whether it holds
    // any name; and where the same access reads least whether it holds one
    // or all, no sample follows.
    bool range_exists = false, range_sample = false;
    auto probe = [&] {
        const Known known = known_facts(repo, filters.kind, filters.languages, false, filters.range);
        range_exists = range_sample = false;
        if (range && !known.range_count && known.table && known.table->span >= kSmallTable &&
            filters.rows_wanted < kRankedRows &&
            row_cost(*known.table) <= kTableRow &&
            (!kind || (known.kind_count && *known.kind_count >= kCap && known.kind_share)) &&
            (!source || known.passing)) {
            const SearchCosts costs{known.table->span, row_cost(*known.table), known.passing.value_or(1), 1, kind,
                                    range, source, in_turn_cost(*known.table)};
            const double ks = kind ? *known.kind_share : 1, missed = 0.5 / (kSampleRuns * kSampleRun + 0.5);
            range_exists = costs.cheapest(ks, 1 / known.table->span) == costs.cheapest(ks, missed);
            // The sample that the range's share then needs is drawn by the
            // same statement, where the range holds a name.
            range_sample = range_exists && !known.range_share && costs.range_decides(ks, 1 / known.table->span);
        }
        return count_probe(repo, known, filters.kind, filters.range, false, range_exists, range_sample);
    };
    // Facts found stale are dropped: the probe runs again, without any.
    Counts counts = probe();
    if (counts.stale) counts = probe();
    if (counts.empty) return {Access::Empty, false};
    if (counts.span <= 0) return {range ? Access::Name : Access::Scan, true};
    std::optional<double> kind_share = small_share(counts.kind, counts),
                          range_share = small_share(counts.range, counts);
    // The share of the names that a pattern without a name range matches
    // ("__init__" few, "%a%" most): only those rows have their file looked
    // up. Unsampled, it is taken as half, as a share that reached a cap is.
    SearchCosts costs{counts.span, counts.row, 1, range ? 1.0 : 0.5, kind, range, source, counts.in_turn};
    // The kind or the name range counted whole reads less than any other
    // access could; else what was not counted is sampled.
    const bool clear = kind_share || range_share;
    const bool unknown = (kind && !kind_share) || (range && !range_share) || source || (!range && counts.in_turn);
    // A sample can miss rows that lie together in id order (a kind or a name
    // range where rows are stored by name): a share never comes out below
    // what the probe counted, the cap, or the one name of a range that holds
    // one.
    const double kind_floor = counts.kind && *counts.kind >= counts.cap ? counts.cap / counts.span : 0;
    const double range_floor = range_exists ? 1 / counts.span
                               : counts.range && *counts.range >= counts.cap ? counts.cap / counts.span
                                                                             : 0;
    auto floored = [](std::optional<double>& share, double floor) {
        if (share) share = std::max(*share, floor);
    };
    if (!clear && unknown && counts.span >= kSmallTable) {
        SampleOf of;
        if (kind && !kind_share) of.kind = filters.kind;
        if (range && !range_share) of.range = filters.range;
        if (!range) of.pattern = filters.pattern;
        of.languages = filters.languages;
        // Where the facts hold every share but the range's, and it cannot
        // change the choice, no sample is drawn.
        const KeptShares kept = kept_shares(repo, counts, of);
        const bool range_alone = of.range && (!of.kind.is_valid() || kept.kind) && (!source || kept.passing);
        if (range_alone && kept.kind) kind_share = kept.kind;
        floored(kind_share, kind_floor);
        if (range_alone && kept.passing) costs.passing = *kept.passing;
        const double low = (range_exists ? 1 : counts.cap) / counts.span;
        if (range_alone && counts.range_sampled) {
            range_share = counts.range_sampled;
        } else if (!range_alone || costs.range_decides(kind ? kind_share.value_or(0.5) : 1, low)) {
            if (std::optional<Shares> shares = sample(repo, counts, of, kept)) {
                if (of.kind.is_valid()) kind_share = shares->kind;
                if (of.range) range_share = shares->range;
                if (source) costs.passing = shares->passing;
                costs.like = shares->like;
            }
        }
    }
    floored(kind_share, kind_floor);
    floored(range_share, range_floor);
    // Whatever is still unknown reached the cap: taken as half.
    const Access best = costs.cheapest(kind ? kind_share.value_or(0.5) : 1, range ? range_share.value_or(0.5) : 1);
    const bool few = best == Access::Name && counts.range && *counts.range < counts.cap;
    // Wide rows make every row that the sorter holds dear: a name range of
    // many rows is ranked first on the index's columns whatever the depth.
    const bool deep = filters.rows_wanted >= kRankedRows || counts.row > kTableRow;
    return {best, (best == Access::Name && !few && deep) || best == Access::Scan};
}

bool rank_after_count(double matched, double rows_wanted) {
    return matched >= kCap && rows_wanted >= kRankedRows;
}

ExportedPlan plan_exported(const Repository& repo, const ExportedFilters& filters) {
    const bool kind = filters.kind.is_valid(), excluded = filters.excluded.is_valid();
    // Facts found stale are dropped: the probe runs again, without any.
    auto probe = [&] {
        return count_probe(repo, known_facts(repo, filters.kind, nb::handle(), true), filters.kind, nullptr, true);
    };
    Counts counts = probe();
    if (counts.stale) counts = probe();
    if (counts.empty) return {Access::Empty, Access::Empty};
    const double n = std::max(counts.span, 1.0);
    // Exported symbols counted whole, or (past the cap) a share of the symbols.
    std::optional<double> exported_rows;
    if (counts.exported && counts.exported_cap && *counts.exported < *counts.exported_cap)
        exported_rows = *counts.exported;
    std::optional<double> kind_share = small_share(counts.kind, counts);
    // A kind of a few rows, or exported symbols fewer still: reading them
    // all and sorting them is cheap.
    if (kind_share) {
        const bool exported_fewer =
            exported_rows && *exported_rows * (kExportedEntry + kTableRow) < *counts.kind * (kTableRow + kFileLookup);
        return exported_fewer ? ExportedPlan{Access::Exported, Access::Exported} : ExportedPlan{Access::Kind, Access::Kind};
    }
    // Exported symbols counted whole are fewer than a quarter of the files:
    // read through their index, whatever else, and no sample is worth its
    // cost. Otherwise the shares of a large table are sampled.
    double passing = 1;
    if ((kind || excluded) && counts.span >= kSmallTable && !exported_rows) {
        SampleOf of;
        of.kind = filters.kind;
        of.exported = true;
        if (excluded) {
            of.languages = filters.languages;
            of.excluded = filters.excluded;
            of.exclusion_sql = filters.exclusion_sql;
        }
        if (std::optional<Shares> shares = sample(repo, counts, of, kept_shares(repo, counts, of))) {
            if (kind) kind_share = shares->kind;
            exported_rows = std::max(n * shares->exported, counts.exported.value_or(0));
            passing = shares->passing;
        }
    }
    const double ks = kind ? kind_share.value_or(0.5) : 1;
    const double exported = exported_rows.value_or(std::max(n * 0.5, counts.exported.value_or(0)));
    const double kind_rows = n * ks;
    // The count reads the exported symbols of each passing file, the rows of
    // the kind, or the exported symbols through their index.
    const double by_files = counts.files * kFileVisit + exported * passing * kFileRow,
                 by_kind = kind_rows * (kTableRow + kFileLookup),
                 by_exported = exported * (kExportedEntry + (kind ? kTableRow : 0));
    ExportedPlan plan{Access::Files, Access::Files, true, exported, exported_rows.has_value(), by_files, n};
    if (std::optional<std::string> key = passing_key(filters.languages, filters.excluded, filters.exclusion_sql))
        plan.walk_key = (kind ? host::utf8(filters.kind) : std::string()) + '\x1d' + *key;
    if (kind && by_kind < plan.read_cost) plan.count = Access::Kind, plan.read_cost = by_kind;
    if (by_exported < plan.read_cost) plan.count = Access::Exported, plan.read_cost = by_exported;
    plan.page = plan.count;
    return plan;
}

Access exported_page(const ExportedPlan& plan, double kept, double rows_wanted) {
    // The page walks exported names in order until it has its rows, each
    // kept with the share that the count found, and ends at the last one
    // where their number is known; or it reads as the count does and sorts
    // what it kept.
    const double share = std::clamp(kept / std::max(plan.exported, 1.0), 1.0 / plan.symbols, 1.0);
    const double walked = rows_wanted / share;
    const double walk = (plan.exported_known ? std::min(walked, plan.exported) : walked) * kWalked;
    const double sorted = plan.read_cost + kept * kSorted;
    return walk <= sorted ? Access::Walk : plan.count;
}

// Nanoseconds per name that a walk steps (its row and file read and
// tested: 160 to 400 on the generated shapes, about 700 on the standard
// library's, whose rows are wider), and per row that a sorted page keeps past
// what its count reads (about 500 there). A budget errs long where names cost
// more: a walk in vain then costs up to about 1.2 times the sort's estimate.
constexpr double kWalkStep = 600, kSortedRow = 500;
// The first budget: this many times the names the walk needs where the kept
// names lie evenly in name order, and at least kFirstBudget; each next one
// kGrowth times the last (a walk that gives way starts anew, so the names
// walked in vain stay a small part of the last budget), up to the names that
// the sorted page's cost buys. Budgets are powers of two, so that few end
// names are looked up and kept.
constexpr double kEvenMargin = 4, kFirstBudget = 64, kGrowth = 16;

namespace {

double nearest_power_of_two(double value) { return std::exp2(std::round(std::log2(value))); }

}  // namespace

std::vector<double> walk_budgets(const Repository& repo, const ExportedPlan& plan, double kept,
                                 double rows_wanted) {
    std::vector<double> budgets;
    const double raw = (plan.read_cost + kept * kSortedRow) / kWalkStep;
    const double sorted = nearest_power_of_two(std::max(raw, 1.0));
    // A page that wants more rows than were kept walks every name: only
    // where they all lie within the budget, which no position decides (a walk
    // of every name within it costs at most about twice the sort).
    if (!(rows_wanted <= kept)) return {std::exp2(std::ceil(std::log2(std::max(raw, 1.0))))};
    if (rows_wanted > sorted) return budgets;
    // A walk as long for as few rows came back short before.
    double missed = 0;
    if (!plan.walk_key.empty() && repo.plan_facts) {
        const auto found = repo.plan_facts->short_walks.find(plan.walk_key);
        if (found != repo.plan_facts->short_walks.end() && found->second.second <= rows_wanted)
            missed = found->second.first;
    }
    const double share = std::clamp(kept / std::max(plan.exported, 1.0), 1.0 / plan.symbols, 1.0);
    double budget = std::exp2(std::ceil(std::log2(std::max(rows_wanted / share * kEvenMargin, kFirstBudget))));
    for (; budget * 2 <= sorted; budget *= kGrowth)
        if (budget > missed) budgets.push_back(budget);
    if (sorted > missed) budgets.push_back(sorted);
    return budgets;
}

constinit Text kWalkEnd{"SELECT x.id FROM symbols x WHERE x.is_export = 1 ORDER BY x.name LIMIT 1 OFFSET ?"};

std::optional<long long> walk_end(const Repository& repo, double budget) {
    const auto key = static_cast<long long>(budget);
    if (repo.plan_facts) {
        const auto found = repo.plan_facts->walk_ends.find(key);
        if (found != repo.plan_facts->walk_ends.end()) return found->second;
    }
    nb::object row = fetchone(repo, kWalkEnd, nb::make_tuple(nb::int_(key - 1)));
    std::optional<long long> end;
    // An id is an INTEGER PRIMARY KEY, never NULL; were it not a number, the
    // walk would go unbounded, which still answers exactly.
    if (!row.is_none())
        if (const std::optional<double> id = number(row, 0)) end = static_cast<long long>(*id);
    if (repo.plan_facts) keep_fact(repo.plan_facts->walk_ends, key, end);
    return end;
}

void walk_came_short(const Repository& repo, const ExportedPlan& plan, double budget, double rows_wanted) {
    if (plan.walk_key.empty() || !repo.plan_facts) return;
    auto& walks = repo.plan_facts->short_walks;
    const auto missed = walks.find(plan.walk_key);
    // Only a walk at least as long for at most as many rows says more.
    if (missed != walks.end() && (missed->second.first > budget || missed->second.second < rows_wanted)) return;
    keep_fact(walks, plan.walk_key, std::make_pair(budget, rows_wanted));
}

void forget_plan_facts(const Repository& repo) {
    // Emptied, not released: a read on another thread may hold it across a
    // call of the wrapper.
    if (repo.plan_facts) *repo.plan_facts = PlanFacts{};
}

std::optional<std::string> forced_plan() {
    const nb::object value = host::dict_get(loaded().namespace_, host::interned<"_FORCED_SYMBOL_PLAN">());
    if (!value.is_valid() || value.is_none()) return std::nullopt;
    if (!PyUnicode_CheckExact(value.ptr())) throw nb::type_error("_FORCED_SYMBOL_PLAN must be None or a str");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!text) {
        // A lone surrogate names no plan; the message shows it as repr does.
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "no plan is named %R", value.ptr());
        throw nb::python_error();
    }
    return std::string(text, static_cast<size_t>(size));
}

namespace {

[[noreturn]] void cannot_take(const std::string& name) {
    // Formatted from the str, so that a NUL does not end the message.
    const nb::str text = host::str_from_utf8(name);
    PyErr_Format(PyExc_ValueError, "this read cannot take the plan %U", text.ptr());
    throw nb::python_error();
}

}  // namespace

SearchPlan forced_search(const std::string& name, bool kind, bool range, bool source) {
    if ((name == "name" || name == "name ranked") && range) return {Access::Name, name == "name ranked"};
    if (name == "kind" && kind) return {Access::Kind, false};
    if (name == "files" && source) return {Access::Files, false};
    if (name == "scan") return {Access::Scan, true};
    if (name == "plain") return {Access::Plain, false};
    cannot_take(name);
}

ExportedPlan forced_exported(const std::string& name, bool kind) {
    constexpr std::string_view kWalk = " walk";
    const bool walk = name.ends_with(kWalk);
    const std::string count = walk ? name.substr(0, name.size() - kWalk.size()) : name;
    const Access access = count == "files"          ? Access::Files
                          : count == "exported"     ? Access::Exported
                          : count == "kind" && kind ? Access::Kind
                                                    : Access::Empty;
    if (access == Access::Empty) cannot_take(name);
    return {access, walk ? Access::Walk : access};
}

}  // namespace dq::repository

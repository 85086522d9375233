// Bounded probes of the symbols and a cost per row read, choosing the access of each filtered symbol read.
#include "repository/symbol_plans.hpp"

#include "host/py_ops.hpp"
#include "repository/plan_facts.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dq::repository {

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

namespace {

// Entries counted past this tell only that a kind or a name range is not
// small; counting one costs about 70 ns, so a count stays near 20 µs.
constexpr long kCap = 256;
// Below this many symbols every access reads little (under 0.6 ms on a
// generated index of 1,000): no sample is drawn.
constexpr long kSmallTable = 1024;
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

// The rows that meet a condition, counted up to kCap. Whether the cap is
// reached is asked first, by stepping over the entries (about 45 ns each,
// against 75 for counting them: 11 µs instead of 19 at 256), and only a
// shorter count is counted (which then costs 20 % more). Every read counts
// to the same cap, whatever the size of the table: a count is then a fact
// of the data alone, whichever read made it.
std::string capped_count(const Condition& condition, nb::list& params) {
    const std::string rows = "SELECT 1 FROM symbols s WHERE " + std::string(condition.text);
    for (int copy = 0; copy < 2; ++copy)
        for (nb::handle value : condition.values) params.append(value);
    return "CASE WHEN EXISTS (" + rows + " LIMIT 1 OFFSET " + std::to_string(kCap - 1) + ") THEN " +
           std::to_string(kCap) + " ELSE (SELECT count(*) FROM (" + rows + " LIMIT " + std::to_string(kCap) + ")) END";
}

// The names of a literal prefix, as the NOCASE name index orders them.
constexpr const char* kInRange = "s.name >= ? COLLATE NOCASE AND s.name < ? COLLATE NOCASE";

// What the first probe learnt: the symbols' ids and pages, and the capped
// counts asked for (nothing when not asked).
struct Counts {
    TableExtent table;
    std::optional<double> kind, range;
    // For exported symbols: the files' greatest id, and the exported symbols
    // counted up to a quarter of it (at least kExportedCap).
    double files = 0;
    std::optional<double> exported, exported_cap;
    bool empty = false;  // no symbol at all, or none of the kind, name range or exported
    // A row read through the kind index (or found by id): table_row, or
    // the page reads that it costs where rows are wide.
    double row = kTableRow;
    // A row of the table read in rowid order; nothing where rows are wide.
    std::optional<double> in_turn;
    // The version these were read at, for the sample to keep with.
    Version version;
    // The facts the probe took had been read before the database changed:
    // nothing else here holds.
    bool stale = false;
    // The most rows a read of these can count: the least count below its cap.
    double most = kNoBound;
};

// A search's row read through the kind index (or found by id): table_row,
// or the page reads that it costs where rows are wide.
double row_cost(const TableExtent& table) {
    const double wide = table.span >= kSmallTable ? table.pages / table.span * kPageRead : 0;
    return std::max(table_row(table.span), wide);
}

// A search's row of the table read in rowid order; nothing where rows are
// wide (row_cost above kTableRow) or the table small (every access reads
// little there).
std::optional<double> in_turn_cost(const TableExtent& table) {
    if (table.span < kSmallTable || row_cost(table) > kTableRow) return std::nullopt;
    return kTableOrderRow + table.pages / table.span * kTableOrderPage;
}

// The counts the kept facts hold for one read, copied out; the probe then
// tells whether they are still of the database.
struct Known {
    std::optional<ExportedCount> exported;
    std::string kind_key, range_key;
    std::optional<double> kind_count, range_count;
};

// The key of a name range's facts: its bounds.
std::string range_key(const NameRange& range) { return host::utf8(range.lower) + '\x1f' + host::utf8(range.upper); }

std::optional<double> kept_count(const PlanFacts& facts, Fact fact, const std::string& text) {
    const auto found = facts.numbers.find(fact_key(fact, text));
    if (found == facts.numbers.end()) return std::nullopt;
    return found->second;
}

Known known_facts(const Repository& repo, nb::handle kind, const NameRange* range, bool exported) {
    Known known;
    const PlanFacts& facts = facts_of(repo);
    if (exported) known.exported = facts.exported;
    if (kind.is_valid()) {
        known.kind_key = host::utf8(kind);
        known.kind_count = kept_count(facts, Fact::KindCount, known.kind_key);
    }
    if (range) {
        known.range_key = range_key(*range);
        known.range_count = kept_count(facts, Fact::RangeCount, known.range_key);
    }
    return known;
}

// A sample's ids: `runs` runs of kSampleRun ids spread over the ids from the
// least (ids are dense unless rows were deleted), appended to params. The
// arithmetic is on 128 bits, so that ids anywhere in 64 bits take no
// double; a place past the greatest id (on a table of fewer ids than the
// sample, which is never drawn) binds NULL, which matches no row.
void append_sample_ids(nb::list& params, const TableExtent& table, int runs) {
    using Wide = __int128;
    const Wide span = Wide{table.high} - table.low + 1;
    const Wide step = std::max<Wide>(1, (span - kSampleRun) / runs);
    for (int run = 0; run < runs; ++run)
        for (int k = 0; k < kSampleRun; ++k) {
            const Wide id = table.low + run * step + k;
            if (id > table.high) params.append(nb::none());
            else params.append(nb::int_(static_cast<std::int64_t>(id)));
        }
}

// One statement: the version of the database (which holds the ids and the
// pages), then the capped counts asked for, each left out where the facts
// hold it. Its text is fixed for each shape and binds the range's bounds
// rather than a LIKE pattern, so the wrapper's statement cache keeps it
// prepared. For exported symbols the probe also reads the exported symbols
// counted up to a quarter of the files' greatest id.
Counts count_probe(const Repository& repo, const Known& known, nb::handle kind, const NameRange* range,
                   bool exported = false) {
    Counts counts;
    std::vector<std::string> columns(std::begin(kVersionColumns), std::end(kVersionColumns));
    nb::list params;
    const bool count_exported = exported && !known.exported;
    if (count_exported) {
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
    const bool count_kind = kind.is_valid() && !known.kind_count, count_range = range && !known.range_count;
    bool kind_column = count_kind;
    std::string from;
    if (count_kind && range && !count_range) {
        // The range's rows are kept: the kind is counted only past the cap.
        kind_column = *known.range_count >= kCap;
        if (kind_column) columns.push_back(capped_count(of_kind, params));
    } else if (count_kind && range) {
        // A name range under the cap is read whatever the kind: the kind's
        // rows are counted only past it (CASE runs its subquery only then).
        columns.push_back("CASE WHEN r < " + std::to_string(kCap) + " THEN NULL ELSE " +
                          capped_count(of_kind, params) + " END");
        columns.emplace_back("r");
        from = " FROM (SELECT " + capped_count({kInRange, {range->lower, range->upper}}, params) + " AS r)";
    } else if (count_kind) {
        columns.push_back(capped_count(of_kind, params));
    } else if (count_range) {
        columns.push_back(capped_count({kInRange, {range->lower, range->upper}}, params));
    }

    std::string sql = "SELECT ";
    for (size_t n = 0; n < columns.size(); ++n) sql += (n ? ", " : "") + columns[n];
    nb::object row = probe_row(repo, sql + from, params);
    if (row.is_none()) return counts;
    bool changed = false;
    counts.version = settle_version(repo, row, changed);
    // Facts taken from before a change: the caller probes again without them.
    counts.stale = changed && (known.exported || known.kind_count || known.range_count);
    if (counts.stale) return counts;
    const std::optional<std::int64_t> low = counts.version[2], high = counts.version[3];
    if (!low || !high) {
        counts.empty = true;  // no symbols
        return counts;
    }
    const auto span = static_cast<double>(__int128{*high} - *low + 1);
    counts.table = TableExtent{*low, *high, span, static_cast<double>(counts.version[4].value_or(0))};
    counts.row = row_cost(counts.table);
    counts.in_turn = in_turn_cost(counts.table);
    Py_ssize_t column = std::size(kVersionColumns);
    std::optional<ExportedCount> exported_facts = known.exported;
    if (count_exported) {
        const double files = static_cast<double>(counts.version[kFilesColumn].value_or(0));
        const std::optional<double> cap = row_count(row, column++, "the exported symbols' cap"),
                                    count = row_count(row, column++, "the exported symbols counted");
        exported_facts.reset();
        if (cap && count && *count > 0) exported_facts = ExportedCount{files, *cap, *count};
        counts.files = files;
        counts.exported_cap = cap;
        counts.exported = count;
    } else if (exported) {
        counts.files = exported_facts->files;
        counts.exported_cap = exported_facts->cap;
        counts.exported = exported_facts->count;
    }
    counts.kind = kind_column ? row_count(row, column++, "a kind's rows counted") : known.kind_count;
    counts.range = count_range ? row_count(row, column++, "a name range's rows counted") : known.range_count;
    counts.empty = (counts.kind && *counts.kind == 0) || (counts.range && *counts.range == 0) ||
                   (counts.exported && *counts.exported == 0);
    for (const std::optional<double>& count : {counts.kind, counts.range})
        if (count && *count < kCap) counts.most = std::min(counts.most, *count);
    if (counts.exported && counts.exported_cap && *counts.exported < *counts.exported_cap)
        counts.most = std::min(counts.most, *counts.exported);

    // A count of nothing is never kept: a fact that has gone stale can only
    // make a read slower, never end it with no rows.
    if (PlanFacts* now = facts_at(repo, counts.version)) {
        now->table = counts.table;
        if (count_exported && exported_facts) now->exported = exported_facts;
        if (kind_column && counts.kind && *counts.kind > 0)
            keep_number(*now, fact_key(Fact::KindCount, known.kind_key), *counts.kind);
        if (count_range && counts.range && *counts.range > 0)
            keep_number(*now, fact_key(Fact::RangeCount, known.range_key), *counts.range);
    }
    // A name range under the cap is read whatever the kind: its kind is not
    // weighed, as where neither count was kept (the kind is then not counted).
    if (range && counts.range && *counts.range < kCap) counts.kind.reset();
    return counts;
}

// Shares of the symbols, from a sample of 32 or 64 in runs of ids spread over
// the span: of the kind (from windows of ids on a large table), in the name
// range, matching a pattern, exported, in files that pass the language (and
// extension) test. Each where it was asked.
struct Shares {
    std::optional<double> kind, range, like, exported, passing;
};

struct SampleOf {
    nb::handle kind;
    const NameRange* range = nullptr;
    nb::handle pattern;  // a LIKE pattern that no name range holds
    bool exported = false;
    nb::handle languages, excluded;
    const char* exclusion_sql = "";
};

// The sample's size follows from what the read asks, never from what is
// kept: 64 rows where the share in passing files or of exported symbols is
// asked, else 32.
int sample_runs(const SampleOf& of) {
    return of.languages.is_valid() || of.exported ? kFileSampleRuns : kSampleRuns;
}

std::optional<Shares> sample_rows(const Repository& repo, const Counts& counts, const SampleOf& of, int runs) {
    std::string sql = "SELECT count(*)";
    nb::list params;
    const TableExtent& table = counts.table;
    // A kind's share decides between its index and the others where it is
    // a few per cent, which 64 rows cannot tell: its rows are counted in 4
    // windows of up to 64 ids through the kind index (rowid ranges of one
    // kind), at most 256 entries. Where the capped count leaves a kind
    // unknown only above a twentieth of the symbols, the sampled rows tell
    // its share well enough, and the windows would read a third of a small
    // table.
    double window_ids = 0;
    const bool windows = table.span >= kCap * 20;
    if (of.kind.is_valid() && !windows) {
        sql += ", total(s.kind = ?)";
        params.append(of.kind);
    } else if (of.kind.is_valid()) {
        using Wide = __int128;
        const Wide span = Wide{table.high} - table.low + 1;
        const Wide width = std::min<Wide>(kWindow, span / kWindows);
        for (int w = 0; w < kWindows && width > 0; ++w) {
            const Wide first = table.low + span * w / kWindows;
            sql += w == 0 ? ", " : " + ";
            sql += "(SELECT count(*) FROM symbols WHERE kind = ? AND id BETWEEN ? AND ?)";
            params.append(of.kind);
            params.append(nb::int_(static_cast<std::int64_t>(first)));
            params.append(nb::int_(static_cast<std::int64_t>(first + width - 1)));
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
    sql += " WHERE s.id IN (" + placeholders(static_cast<size_t>(runs * kSampleRun)) + ")";
    append_sample_ids(params, table, runs);
    nb::object row = probe_row(repo, sql, params);
    if (row.is_none()) return std::nullopt;
    const std::optional<double> found = row_count(row, 0, "the sampled rows");
    if (!found || *found < runs) return std::nullopt;
    Shares shares;
    Py_ssize_t column = 1;
    auto share = [&](std::optional<double>& into) {
        const std::optional<double> hits = row_count(row, column++, "a sample's rows");
        // Half a row more than seen: a share never comes out as nothing at all.
        into = hits ? (*hits + 0.5) / (*found + 0.5) : 1;
    };
    if (of.kind.is_valid() && !windows) {
        share(shares.kind);
    } else if (of.kind.is_valid()) {
        const std::optional<double> hits = row_count(row, column++, "a sample's rows");
        shares.kind = hits && window_ids > 0 ? std::min(1.0, (*hits + 0.5) / (window_ids + 0.5)) : 0.5;
    }
    if (of.range) share(shares.range);
    if (of.pattern.is_valid()) share(shares.like);
    if (of.exported) share(shares.exported);
    if (of.languages.is_valid()) share(shares.passing);
    return shares;
}

// The shares that `of` asks: those the facts hold are taken from them, the
// others sampled together and kept. Each is kept by its text and the
// sample's size, so a kept share is the one a new sample would give. With
// `kept_only`, only the kept ones (the others nothing). Nothing where the
// sample found too few of its ids (an empty or sparse table).
std::optional<Shares> sample(const Repository& repo, const Counts& counts, const SampleOf& of,
                             bool kept_only = false) {
    const int runs = sample_runs(of);
    Shares shares;
    SampleOf ask = of;
    struct Asked {
        bool asked;
        Fact fact;
        std::string text;
        std::optional<double>* into;
    };
    std::optional<std::string> passing;
    if (of.languages.is_valid()) passing = passing_key(of.languages, of.excluded, of.exclusion_sql);
    Asked asked[] = {
        {of.kind.is_valid(), Fact::KindShare, of.kind.is_valid() ? host::utf8(of.kind) : "", &shares.kind},
        {of.range != nullptr, Fact::RangeShare, of.range ? range_key(*of.range) : "", &shares.range},
        {of.pattern.is_valid(), Fact::LikeShare, of.pattern.is_valid() ? host::utf8(of.pattern) : "", &shares.like},
        {of.exported, Fact::ExportedShare, "", &shares.exported},
        // A language or extension that is not a str has no key: never kept.
        {passing.has_value(), Fact::PassingShare, passing.value_or(""), &shares.passing},
    };
    for (Asked& one : asked)
        if (one.asked) *one.into = kept_number(repo, counts.version, fact_key(one.fact, one.text, runs));
    if (shares.kind) ask.kind = nb::handle();
    if (shares.range) ask.range = nullptr;
    if (shares.like) ask.pattern = nb::handle();
    if (shares.exported) ask.exported = false;
    if (shares.passing) ask.languages = nb::handle(), ask.excluded = nb::handle();
    const bool missing =
        ask.kind.is_valid() || ask.range || ask.pattern.is_valid() || ask.exported || ask.languages.is_valid();
    if (kept_only || !missing) return shares;
    const std::optional<Shares> drawn = sample_rows(repo, counts, ask, runs);
    if (!drawn) return std::nullopt;
    PlanFacts* now = facts_at(repo, counts.version);
    std::optional<double> Shares::* const fields[] = {&Shares::kind, &Shares::range, &Shares::like,
                                                     &Shares::exported, &Shares::passing};
    for (size_t n = 0; n < std::size(asked); ++n) {
        const std::optional<double>& value = (*drawn).*fields[n];
        if (!value || *asked[n].into) continue;
        *asked[n].into = value;
        if (now && asked[n].asked) keep_number(*now, fact_key(asked[n].fact, asked[n].text, runs), *value);
    }
    return shares;
}

// A capped count as a share of the symbols, or nothing when it reached the cap.
std::optional<double> small_share(const std::optional<double>& count, double span) {
    if (!count || *count >= kCap) return std::nullopt;
    return *count / std::max(span, 1.0);
}

// A sampled share of rows that the probe counted up to the cap is never taken
// below the cap's share: rows that lie together in id order (a kind or a
// name range where rows are stored by name) can all fall between the
// sample's runs. One rule for every read.
double floored(double share, const std::optional<double>& count, double span) {
    return count && *count >= kCap ? std::max(share, kCap / std::max(span, 1.0)) : share;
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
    // A name range, in any file and of any kind, reads fewer entries of the
    // covering index than the scan, which is the one other way: no probe,
    // and the count tells whether the page is ranked first.
    if (range && !kind && !source) return {Access::Name, false, true};
    // Facts found stale are dropped: the probe runs again, without any.
    auto probe = [&] {
        return count_probe(repo, known_facts(repo, filters.kind, filters.range, false), filters.kind, filters.range);
    };
    Counts counts = probe();
    if (counts.stale) counts = probe();
    if (counts.empty) return {Access::Empty, false};
    const double span = counts.table.span;
    if (span <= 0) return {range ? Access::Name : Access::Scan, true};
    std::optional<double> kind_share = small_share(counts.kind, span), range_share = small_share(counts.range, span);
    // The share of the names that a pattern without a name range matches
    // ("__init__" few, "%a%" most): only those rows have their file looked
    // up. Unsampled, it is taken as half, as a share that reached a cap is.
    SearchCosts costs{span, counts.row, 1, range ? 1.0 : 0.5, kind, range, source, counts.in_turn};
    // The kind or the name range counted whole reads less than any other
    // access could; else what was not counted is sampled. A pattern that
    // begins with a wildcard, in any file and of any kind, is read whole:
    // through the covering name index, or the table in rowid order, which
    // the share of names it matches chooses between.
    const bool clear = kind_share || range_share;
    const bool unknown = (kind && !kind_share) || (range && !range_share) || source || (!range && counts.in_turn);
    if (!clear && unknown && span >= kSmallTable) {
        SampleOf of;
        if (kind && !kind_share) of.kind = filters.kind;
        if (range && !range_share) of.range = filters.range;
        if (!range) of.pattern = filters.pattern;
        of.languages = filters.languages;
        // Where the facts hold every share but the range's, and no share of
        // the range from the cap's to all can change the choice (each cost
        // is linear in it, so the two ends decide), no sample is drawn: the
        // choice is the one its share would give.
        std::optional<Shares> shares = sample(repo, counts, of, true);
        bool range_alone = of.range && (!of.kind.is_valid() || shares->kind) && (!source || shares->passing);
        if (range_alone) {
            SearchCosts known = costs;
            known.passing = shares->passing.value_or(1);
            const double ks = kind ? floored(*shares->kind, counts.kind, span) : 1;
            range_alone = !known.range_decides(ks, kCap / span);
        }
        if (!range_alone) shares = sample(repo, counts, of);
        if (shares) {
            if (of.kind.is_valid()) kind_share = shares->kind;
            if (of.range) range_share = shares->range;
            if (source) costs.passing = shares->passing.value_or(1);
            if (of.pattern.is_valid() && shares->like) costs.like = *shares->like;
        }
    }
    if (kind_share) kind_share = floored(*kind_share, counts.kind, span);
    if (range_share) range_share = floored(*range_share, counts.range, span);
    // Whatever is still unknown reached the cap: taken as half.
    const Access best = costs.cheapest(kind ? kind_share.value_or(0.5) : 1, range ? range_share.value_or(0.5) : 1);
    const bool few = best == Access::Name && counts.range && *counts.range < kCap;
    // Wide rows make every row that the sorter holds dear: a name range of
    // many rows is ranked first on the index's columns whatever the depth.
    const bool deep = filters.rows_wanted >= kRankedRows || counts.row > kTableRow;
    return {best, (best == Access::Name && !few && deep) || best == Access::Scan, false, counts.most, counts.version};
}

bool rank_after_count(double matched, double rows_wanted) {
    return matched >= kCap && rows_wanted >= kRankedRows;
}

ExportedPlan plan_exported(const Repository& repo, const ExportedFilters& filters) {
    const bool kind = filters.kind.is_valid(), excluded = filters.excluded.is_valid();
    // Facts found stale are dropped: the probe runs again, without any.
    auto probe = [&] {
        return count_probe(repo, known_facts(repo, filters.kind, nullptr, true), filters.kind, nullptr, true);
    };
    Counts counts = probe();
    if (counts.stale) counts = probe();
    if (counts.empty) return {Access::Empty, Access::Empty};
    const double n = std::max(counts.table.span, 1.0);
    // Exported symbols counted whole, or (past the cap) a share of the symbols.
    std::optional<double> exported_rows;
    if (counts.exported && counts.exported_cap && *counts.exported < *counts.exported_cap)
        exported_rows = *counts.exported;
    std::optional<double> kind_share = small_share(counts.kind, n);
    // A kind of a few rows, or exported symbols fewer still: reading them
    // all and sorting them is cheap.
    if (kind_share) {
        const bool exported_fewer =
            exported_rows && *exported_rows * (kExportedEntry + kTableRow) < *counts.kind * (kTableRow + kFileLookup);
        ExportedPlan plan = exported_fewer ? ExportedPlan{Access::Exported, Access::Exported}
                                           : ExportedPlan{Access::Kind, Access::Kind};
        plan.most = counts.most;
        return plan;
    }
    // Exported symbols counted whole are fewer than a quarter of the files:
    // read through their index, whatever else, and no sample is worth its
    // cost. Otherwise the shares of a large table are sampled.
    double passing = 1;
    if ((kind || excluded) && n >= kSmallTable && !exported_rows) {
        SampleOf of;
        of.kind = filters.kind;
        of.exported = true;
        if (excluded) {
            of.languages = filters.languages;
            of.excluded = filters.excluded;
            of.exclusion_sql = filters.exclusion_sql;
        }
        if (std::optional<Shares> shares = sample(repo, counts, of)) {
            if (kind) kind_share = floored(*shares->kind, counts.kind, n);
            exported_rows = std::max(n * *shares->exported, counts.exported.value_or(0));
            passing = shares->passing.value_or(1);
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
    plan.most = counts.most;
    plan.version = counts.version;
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

// The symbol plans' kept facts: checked values, the version they belong to, and a bound in bytes.
#include "repository/plan_facts.hpp"

#include "host/py_ops.hpp"

#include <cmath>

namespace dq::repository {

namespace {

[[noreturn]] void bad_value(nb::handle value, const char* what) {
    PyErr_Format(PyExc_ValueError, "the database answered %R for %s", value.ptr(), what);
    throw nb::python_error();
}

}  // namespace

std::optional<std::int64_t> row_id(nb::handle row, Py_ssize_t column, const char* what, bool nullable) {
    nb::object value = row_item(row, column);
    if (value.is_none() && nullable) return std::nullopt;
    const std::optional<std::int64_t> id = host::exact_int64(value);
    if (!id) bad_value(value, what);
    return id;
}

double count_value(nb::handle value, const char* what) {
    // Whole numbers up to 2**53 are exact as doubles; a count past that, or
    // any fraction, is no count SQLite gives.
    constexpr double kMost = 9007199254740992.0;
    const std::optional<double> count = host::exact_double(value);
    if (!count || !(*count >= 0 && *count <= kMost) || std::floor(*count) != *count) bad_value(value, what);
    return *count;
}

std::optional<double> row_count(nb::handle row, Py_ssize_t column, const char* what) {
    nb::object value = row_item(row, column);
    if (value.is_none()) return std::nullopt;
    return count_value(value, what);
}

const char* const kVersionColumns[6] = {
    "total_changes()", "(SELECT data_version FROM pragma_data_version())", "(SELECT min(id) FROM symbols)",
    "(SELECT max(id) FROM symbols)", "(SELECT page_count FROM pragma_page_count())", "(SELECT max(id) FROM files)"};

namespace {

const char* const kVersionWhat[6] = {"the connection's changes", "the data version", "the least symbol id",
                                     "the greatest symbol id",   "the page count",   "the greatest file id"};

}  // namespace

PlanFacts& facts_of(const Repository& repo) {
    if (!repo.plan_facts) repo.plan_facts = std::make_shared<PlanFacts>();
    return *repo.plan_facts;
}

Version settle_version(const Repository& repo, nb::handle row, bool& changed) {
    Version version;
    for (Py_ssize_t counter : {0, 1, 4}) {
        const std::optional<double> count = row_count(row, counter, kVersionWhat[counter]);
        if (count) version[counter] = static_cast<std::int64_t>(*count);
    }
    for (Py_ssize_t id : {2, 3, 5}) version[id] = row_id(row, id, kVersionWhat[id]);
    std::optional<Version> known;
    if (version[0] && version[1]) known = version;
    // A fact is only ever copied out or written with the GIL held, between
    // calls of the wrapper (which release it), so no reference into the maps
    // is held across one.
    PlanFacts& facts = facts_of(repo);
    changed = !known || facts.version != known;
    if (changed) {
        facts = PlanFacts{};
        facts.version = known;
    }
    return version;
}

PlanFacts* facts_at(const Repository& repo, const Version& version) {
    return repo.plan_facts && repo.plan_facts->version == version ? repo.plan_facts.get() : nullptr;
}

std::string fact_key(Fact fact, std::string_view text, int runs) {
    std::string key(1, static_cast<char>(fact));
    key += std::to_string(runs);
    key += '\x1f';
    key += text;
    return key;
}

std::optional<double> kept_number(const Repository& repo, const Version& version, const std::string& key) {
    const PlanFacts* facts = facts_at(repo, version);
    if (!facts) return std::nullopt;
    const auto found = facts->numbers.find(key);
    if (found == facts->numbers.end()) return std::nullopt;
    return found->second;
}

namespace {

// About what a map's node costs besides its key: the node, its value, the
// allocator's own words.
constexpr std::size_t kEntryBytes = 96;

// Whether a new entry of `key_bytes` fits; where it would pass the bound, the
// maps start anew first. A key past kLongestKey is never kept.
bool make_room(PlanFacts& facts, std::size_t key_bytes) {
    if (key_bytes > kLongestKey) return false;
    if (facts.bytes + key_bytes + kEntryBytes > kKeptBytes) {
        facts.numbers.clear();
        facts.short_walks.clear();
        facts.walk_ends.clear();
        facts.bytes = 0;
    }
    facts.bytes += key_bytes + kEntryBytes;
    return true;
}

}  // namespace

void keep_number(PlanFacts& facts, std::string key, double value) {
    if (const auto found = facts.numbers.find(key); found != facts.numbers.end()) {
        found->second = value;
        return;
    }
    if (make_room(facts, key.size())) facts.numbers.emplace(std::move(key), value);
}

void keep_short_walk(PlanFacts& facts, const std::string& key, std::pair<double, double> walk) {
    if (const auto found = facts.short_walks.find(key); found != facts.short_walks.end()) {
        found->second = walk;
        return;
    }
    if (make_room(facts, key.size())) facts.short_walks.emplace(key, walk);
}

void keep_walk_end(PlanFacts& facts, std::int64_t budget, std::optional<std::int64_t> end) {
    if (facts.walk_ends.contains(budget)) return;
    if (make_room(facts, sizeof budget)) facts.walk_ends.emplace(budget, end);
}

void forget_plan_facts(const Repository& repo) {
    // Emptied, not released: a read on another thread may hold it across a
    // call of the wrapper.
    if (repo.plan_facts) *repo.plan_facts = PlanFacts{};
}

double check_count(const Repository& repo, nb::handle total, double most, const Version* version,
                   const std::string& statement, nb::handle values) {
    const double count = count_value(total, "a read's count");
    if (count > most) {
        forget_plan_facts(repo);
        return count;
    }
    PlanFacts* facts = version ? facts_at(repo, *version) : nullptr;
    if (!facts || !values.is_valid()) return count;
    std::string key = statement;
    for (nb::handle value : values) {
        if (!PyUnicode_CheckExact(value.ptr())) return count;
        key += '\x1f';
        key += host::utf8(value);
    }
    key = fact_key(Fact::ReadCount, key);
    const auto counted = facts->numbers.find(key);
    if (counted == facts->numbers.end()) keep_number(*facts, std::move(key), count);
    else if (counted->second != count) forget_plan_facts(repo);
    return count;
}

}  // namespace dq::repository

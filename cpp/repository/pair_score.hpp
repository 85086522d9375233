// The similarity score of two symbols, shared by similar-symbol and duplicate-code search.
//
// A ScoredSymbol holds one symbol's id, name, signature and line span as the
// host objects; what the score derives from them (lowered characters,
// parameters, edge targets) is worked out on first use and kept for the
// rest of the call, so a symbol scored against many others reads its edge
// targets once:
//   ScoredSymbol a(id, name, sig, line_span(start, end)), b(...);
//   double s = pair_score(repo, a, b);   // unrounded, as the host sums it
//
// Once both symbols have been scored (their edge targets read), their
// ScoreProfiles give a ceiling of any of their pair scores without asking the
// host or the database:
//   auto pa = ScoreProfile::of(a), pb = ScoreProfile::of(b);
//   score_ceiling(*pa, *pb, shared) >= pair_score(repo, a, b)   // always,
//   // where `shared` is the number of edge targets the two have in common
#pragma once

#include "core/similarity.hpp"
#include "repository/repository.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dq::repository {

// A line span as the host holds it, and as a double when that is exact.
struct Span {
    nb::object value;             // end - start, or int 0
    std::optional<double> exact;  // for native arithmetic
};

// `end_line - start_line` when both are true values, else 0; subtraction
// and comparison are the host's, so odd stored values fail as they would.
Span line_span(nb::handle start_line, nb::handle end_line);

// A span given as it is (the lines arguments of the duplicate score).
Span span_of(nb::handle value);

// The set of target ids of a symbol's outgoing edges, of every kind.
class EdgeTargets {
public:
    // "SELECT target_id FROM edges WHERE source_id = ?" with the id.
    static EdgeTargets read(const Repository& repo, nb::handle symbol_id);

    // 0.5 when both sets are empty, else |a ∩ b| / |a ∪ b|.
    friend double edge_pattern_similarity(const EdgeTargets& a, const EdgeTargets& b);

    // Whether every id is a plain int, held in ids(): sorted and distinct.
    bool native() const { return native_; }
    const std::vector<std::int64_t>& ids() const { return ids_; }

private:
    nb::object as_set() const;

    std::vector<std::int64_t> ids_;  // sorted, distinct; used while `native_`
    bool native_ = true;             // every id is a plain int
    nb::object set_;                 // the host's set otherwise
};

class ScoredSymbol {
public:
    ScoredSymbol(nb::object id, nb::object name, nb::object signature, Span span)
        : id_(std::move(id)), name_(std::move(name)), signature_(std::move(signature)), span_(std::move(span)) {}

    const nb::object& name() const { return name_; }
    const Span& span() const { return span_; }

    // The weighted sum of the name, signature or size, and edge pattern
    // terms, unrounded.
    friend double pair_score(const Repository& repo, ScoredSymbol& a, ScoredSymbol& b);

private:
    friend struct ScoreProfile;

    const std::string& name_text();
    const similarity::LoweredChars& name_chars();
    bool has_signature();
    const std::vector<std::string>& params();
    const EdgeTargets& targets(const Repository& repo);

    nb::object id_, name_, signature_;
    Span span_;
    std::optional<std::string> name_text_;
    std::optional<similarity::LoweredChars> name_chars_;
    std::optional<bool> has_signature_;
    std::optional<std::vector<std::string>> params_;
    std::optional<EdgeTargets> targets_;
};

// What bounds a scored symbol's pair scores from above, in native values:
// its lowered name characters, its parameter count, its span and its edge
// targets. It points into the ScoredSymbol, which must outlive it.
struct ScoreProfile {
    // The profile of a symbol that a score has read (name and edge targets),
    // or nullopt when its span or its target ids are values that only the
    // host can compare (not plain ints or floats).
    static std::optional<ScoreProfile> of(ScoredSymbol& symbol);

    const similarity::LoweredChars* name;
    bool has_signature;
    std::size_t param_count;  // of extract_params, when has_signature
    bool span_positive;
    double span;
    const std::vector<std::int64_t>* targets;  // sorted, distinct
};

// A value never below pair_score of two symbols that share
// `common_targets` edge targets: the parameter lists are compared by their
// lengths alone, the other terms are exact, and the sum is the score's own
// weighted_score.
double score_ceiling(const ScoreProfile& a, const ScoreProfile& b, std::size_t common_targets);

// A value never below pair_score of `a` and any symbol whose lowered name
// has `name_size` distinct characters and whose edge pattern similarity
// with `a` is `edges` (0.0 when they share no target, 0.5 when neither has
// any): the name term at its largest for the two sizes, the middle term at
// the largest that `a` allows.
double score_ceiling(const ScoreProfile& a, std::size_t name_size, double edges);

// A similarity threshold as the caller passed it: `score >= threshold`
// natively when that gives the host's answer, through the host otherwise.
class Threshold {
public:
    explicit Threshold(nb::handle threshold);
    bool reached_by(double score) const;

    // The threshold as a double when `score >= threshold` on doubles is the
    // host's comparison, else nullopt.
    const std::optional<double>& exact() const { return exact_; }

private:
    nb::object threshold_;
    std::optional<double> exact_;
};

}  // namespace dq::repository

// Pair scores of symbols: the name, signature, size and edge pattern terms over one call's reads.
#include "repository/pair_score.hpp"

#include "core/similarity.hpp"
#include "host/py.hpp"
#include "host/py_ops.hpp"

#include <algorithm>

namespace dq::repository {

namespace {

constinit Text kTargets{"SELECT target_id FROM edges WHERE source_id = ?"};

// Uses the native copy when exact_double produced one; otherwise the comparison with 0 goes
// through the host.
bool positive(const Span& span) {
    if (span.exact) return *span.exact > 0;
    return host::compare(span.value, nb::int_(0), Py_GT);
}

// min(a, b) / max(a, b) as the host divides them.
double size_ratio(const Span& a, const Span& b) {
    if (a.exact && b.exact) return similarity::span_ratio(*a.exact, *b.exact);
    // When neither value is below or above the other, both lo and hi fall back to a.value, so
    // equal spans of 7 give 7 / 7 = 1.0.
    nb::handle lo = host::compare(b.value, a.value, Py_LT) ? b.value : a.value;
    nb::handle hi = host::compare(b.value, a.value, Py_GT) ? b.value : a.value;
    nb::object ratio = host::checked(PyNumber_TrueDivide(lo.ptr(), hi.ptr()));
    // PyFloat_AsDouble also returns -1.0 for a real -1.0, so the value counts as an error only
    // when an exception is set.
    const double value = PyFloat_AsDouble(ratio.ptr());
    if (value == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return value;
}

}  // namespace

Span span_of(nb::handle value) { return Span{nb::borrow(value), host::exact_double(value)}; }

Span line_span(nb::handle start_line, nb::handle end_line) {
    if (!host::truthy(start_line) || !host::truthy(end_line)) return span_of(nb::int_(0));
    return span_of(host::checked(PyNumber_Subtract(end_line.ptr(), start_line.ptr())));
}

EdgeTargets EdgeTargets::read(const Repository& repo, nb::handle symbol_id) {
    nb::object rows = fetchall(repo, kTargets, nb::make_tuple(symbol_id));
    EdgeTargets targets;
    nb::list all;
    for (nb::handle row : rows) {
        nb::object target = row_item(row, 0);
        all.append(target);
        // Once one target is not native, later rows only go into the list that becomes the host
        // set.
        if (!targets.native_) continue;
        // overflow starts at 1, so a target that is not an exact int takes the same path as an int
        // too large for long long: both switch the whole read to the host set.
        int overflow = 1;
        long long id = 0;
        if (PyLong_CheckExact(target.ptr())) id = PyLong_AsLongLongAndOverflow(target.ptr(), &overflow);
        if (overflow != 0) {
            targets.native_ = false;
            continue;
        }
        targets.ids_.push_back(id);
    }
    if (targets.native_) {
        // Sorting and dropping duplicates makes each id count once, as in a set: rows 5, 3, 5 give
        // ids 3, 5.
        std::sort(targets.ids_.begin(), targets.ids_.end());
        targets.ids_.erase(std::unique(targets.ids_.begin(), targets.ids_.end()), targets.ids_.end());
    } else {
        // Ids of other types (floats, texts) compare as the host's set does.
        targets.ids_.clear();
        targets.set_ = host::checked(PySet_New(all.ptr()));
    }
    return targets;
}

nb::object EdgeTargets::as_set() const {
    if (!native_) return set_;
    nb::list ids;
    // A native side is rebuilt as a host set only when the other side is not native, so the two
    // sets can be combined.
    for (std::int64_t id : ids_) ids.append(nb::int_(id));
    return host::checked(PySet_New(ids.ptr()));
}

double edge_pattern_similarity(const EdgeTargets& a, const EdgeTargets& b) {
    if (a.native_ && b.native_) {
        // Two symbols without targets get 0.5 on the edge term instead of a Jaccard index over an
        // empty union.
        if (a.ids_.empty() && b.ids_.empty()) return 0.5;
        return similarity::jaccard(a.ids_, b.ids_);
    }
    nb::object set_a = a.as_set(), set_b = b.as_set();
    if (PySet_GET_SIZE(set_a.ptr()) == 0 && PySet_GET_SIZE(set_b.ptr()) == 0) return 0.5;
    nb::object common = host::checked(PyNumber_And(set_a.ptr(), set_b.ptr()));
    nb::object all = host::checked(PyNumber_Or(set_a.ptr(), set_b.ptr()));
    const Py_ssize_t union_size = PySet_GET_SIZE(all.ptr());
    if (union_size == 0) return 0.0;
    return static_cast<double>(PySet_GET_SIZE(common.ptr())) / static_cast<double>(union_size);
}

const std::string& ScoredSymbol::name_text() {
    // Each accessor fills its cache on first use, so a symbol scored against many others converts
    // its name, signature and targets only once.
    if (!name_text_) name_text_ = host::utf8(name_);
    return *name_text_;
}

const similarity::LoweredChars& ScoredSymbol::name_chars() {
    if (!name_chars_) name_chars_.emplace(name_text());
    return *name_chars_;
}

bool ScoredSymbol::has_signature() {
    if (!has_signature_) has_signature_ = host::truthy(signature_);
    return *has_signature_;
}

const std::vector<std::string>& ScoredSymbol::params() {
    if (!params_) params_ = similarity::extract_params(host::utf8(signature_));
    return *params_;
}

const EdgeTargets& ScoredSymbol::targets(const Repository& repo) {
    if (!targets_) targets_ = EdgeTargets::read(repo, id_);
    return *targets_;
}

double pair_score(const Repository& repo, ScoredSymbol& a, ScoredSymbol& b) {
    // Equal texts give 1.0 at once, without building either character set.
    const double name = a.name_text() == b.name_text()
                            ? 1.0
                            : similarity::jaccard(a.name_chars(), b.name_chars());
    std::optional<double> signature, size;
    // The signature term takes priority: the size term is scored only when either side has no
    // signature and both spans are positive; otherwise both stay empty for weighted_score.
    if (a.has_signature() && b.has_signature()) {
        signature = similarity::params_similarity(a.params(), b.params());
    } else if (positive(a.span_) && positive(b.span_)) {
        size = size_ratio(a.span_, b.span_);
    }
    // The first symbol's targets are read first, as the host reads them.
    const EdgeTargets& targets_a = a.targets(repo);
    const EdgeTargets& targets_b = b.targets(repo);
    const double edges = edge_pattern_similarity(targets_a, targets_b);
    return similarity::weighted_score(name, signature, size, edges);
}

std::optional<ScoreProfile> ScoreProfile::of(ScoredSymbol& symbol) {
    // A profile is built only from targets read earlier, only when those targets are native and
    // the span has an exact value; otherwise the result is nullopt.
    if (!symbol.targets_ || !symbol.targets_->native() || !symbol.span_.exact) return std::nullopt;
    const bool has_signature = symbol.has_signature();
    return ScoreProfile{&symbol.name_chars(), has_signature, has_signature ? symbol.params().size() : 0,
                        *symbol.span_.exact > 0, *symbol.span_.exact, &symbol.targets_->ids()};
}

double score_ceiling(const ScoreProfile& a, const ScoreProfile& b, std::size_t common_targets) {
    // Two empty names are equal texts (1.0); otherwise equal texts have
    // equal character sets, whose Jaccard index is 1.0 too.
    const double name = a.name->size() == 0 && b.name->size() == 0 ? 1.0 : similarity::jaccard(*a.name, *b.name);
    std::optional<double> signature, size;
    if (a.has_signature && b.has_signature) {
        signature = similarity::params_similarity_ceiling(a.param_count, b.param_count);
    } else if (a.span_positive && b.span_positive) {
        size = similarity::span_ratio(a.span, b.span);
    }
    const std::size_t na = a.targets->size(), nb = b.targets->size();
    // With the count of shared targets, overlap_ratio stands in for the Jaccard term; no targets
    // on either side gives 0.5, as in edge_pattern_similarity.
    const double edges = na == 0 && nb == 0 ? 0.5 : similarity::overlap_ratio(common_targets, na, nb);
    return similarity::weighted_score(name, signature, size, edges);
}

double score_ceiling(const ScoreProfile& a, std::size_t name_size, double edges) {
    // Two empty names are equal (1.0); otherwise the larger character set
    // holding the smaller one.
    const std::size_t own = a.name->size();
    const double name = own == 0 && name_size == 0 ? 1.0 : similarity::overlap_ceiling(own, name_size);
    // The other symbol may take any branch of the middle term that `a`
    // allows, each at its largest.
    double ceiling = similarity::weighted_score(name, std::nullopt, std::nullopt, edges);
    // Each branch scores its middle term at 1.0; a symbol with neither a signature nor a positive
    // span leaves only the first ceiling, where both middle terms are absent.
    if (a.span_positive) ceiling = std::max(ceiling, similarity::weighted_score(name, std::nullopt, 1.0, edges));
    if (a.has_signature) ceiling = std::max(ceiling, similarity::weighted_score(name, 1.0, std::nullopt, edges));
    return ceiling;
}

Threshold::Threshold(nb::handle threshold) : threshold_(nb::borrow(threshold)), exact_(host::exact_double(threshold)) {}

bool Threshold::reached_by(double score) const {
    // With an exact threshold the comparison is native; otherwise the score is wrapped as a host
    // float and compared with the host's >=.
    if (exact_) return score >= *exact_;
    return host::compare(nb::float_(score), threshold_, Py_GE);
}

}  // namespace dq::repository

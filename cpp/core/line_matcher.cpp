// The line matcher's deadline on a coarse clock, the default column, and the pacing of shares of work.
#include "core/line_matcher.hpp"

#include <algorithm>
#include <ctime>

#include "core/text.hpp"

namespace dq::search {
namespace {

std::int64_t coarse_now_ns() {
#if defined(CLOCK_MONOTONIC_COARSE)
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
#else
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

}  // namespace

Deadline::Deadline(std::chrono::milliseconds after, const std::function<bool()>* interrupted)
    : at_ns_(coarse_now_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(after).count()),
      ask_(interrupted) {}

bool Deadline::passed() const { return coarse_now_ns() >= at_ns_; }

bool Deadline::ask() {
    if (!interrupted_ && can_ask() && (*ask_)()) interrupted_ = true;
    return interrupted_;
}

std::size_t LineMatcher::column(std::string_view text, const LineHit& hit) const {
    return text::code_points(text.substr(hit.begin, hit.match - hit.begin));
}

std::size_t paced(std::size_t bytes, std::size_t done, std::chrono::steady_clock::duration elapsed,
                  std::chrono::milliseconds time, std::chrono::steady_clock::duration quick, std::size_t most) {
    if (elapsed > time) {
        // Half the time, so that the next share stays within it where the
        // text gets somewhat costlier still.
        const double share = std::chrono::duration<double>(time / 2) / elapsed;
        return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(done) * share));
    }
    if (elapsed < quick) return std::min(most, bytes * 2);
    return bytes;
}

}  // namespace dq::search

// PCRE2 compile, JIT and bounded matching behind dq::regex::Regex.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.hpp"

#include <pcre2.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/text.hpp"

namespace dq::regex {
namespace {

// Limits that stop a catastrophic pattern within well under a second per
// line while leaving ordinary patterns on ordinary lines far from them.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 1'000'000;
constexpr uint32_t kHeapLimitKib = 64 * 1024;
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 1024 * 1024;

std::string engine_message(int code) {
    PCRE2_UCHAR buffer[256];
    const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

bool ascii_letter(uint32_t b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; }

}  // namespace

struct Regex::Impl {
    std::shared_ptr<pcre2_code> owner;  // shared with calls left to finish alone
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jit_stack = nullptr;
    bool jit = false;
    bool interpreter_fallback = false;

    ~Impl() {
        if (jit_stack) pcre2_jit_stack_free(jit_stack);
        if (context) pcre2_match_context_free(context);
        if (data) pcre2_match_data_free(data);
    }
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Regex Regex::compile(std::string_view pattern, Options options) {
    auto impl = std::make_unique<Impl>();
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    if (!cc) throw std::bad_alloc();
    pcre2_set_newline(cc, options.multiline ? PCRE2_NEWLINE_ANY : PCRE2_NEWLINE_LF);
    uint32_t flags = PCRE2_UTF | PCRE2_UCP;
    if (options.caseless) flags |= PCRE2_CASELESS;
    if (options.multiline) flags |= PCRE2_MULTILINE;
    if (options.dotall) flags |= PCRE2_DOTALL;
    int error = 0;
    PCRE2_SIZE offset = 0;
    impl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                               &offset, cc);
    pcre2_compile_context_free(cc);
    if (impl->code) impl->owner.reset(impl->code, pcre2_code_free);
    if (!impl->code) {
        // The engine counts bytes; the host counts characters.
        const size_t position = text::code_points(pattern.substr(0, std::min<size_t>(offset, pattern.size())));
        throw Error(Error::Kind::Compile, engine_message(error) + " at position " + std::to_string(position));
    }
    impl->interpreter_fallback = options.interpreter_fallback;
    impl->data = pcre2_match_data_create_from_pattern(impl->code, nullptr);
    impl->context = pcre2_match_context_create(nullptr);
    if (!impl->data || !impl->context) throw std::bad_alloc();
    pcre2_set_match_limit(impl->context, options.match_limit ? options.match_limit : kMatchLimit);
    pcre2_set_depth_limit(impl->context, kDepthLimit);
    pcre2_set_heap_limit(impl->context, kHeapLimitKib);
    uint32_t has_jit = 0;
    pcre2_config(PCRE2_CONFIG_JIT, &has_jit);
    // Without JIT (unsupported target, or a pattern JIT cannot take) the
    // interpreter gives the same answers, only slower.
    if (has_jit && pcre2_jit_compile(impl->code, PCRE2_JIT_COMPLETE) == 0) {
        size_t jit_size = 0;
        pcre2_pattern_info(impl->code, PCRE2_INFO_JITSIZE, &jit_size);
        if (jit_size == 0) {
            // (*NO_JIT) leaves the code without JIT although the call
            // succeeds. It is a leading item, so its first occurrence is it.
            const size_t at = text::code_points(pattern.substr(0, pattern.find("(*NO_JIT)")));
            throw Error(Error::Kind::Compile, "(*NO_JIT) is not supported at position " + std::to_string(at));
        }
        impl->jit_stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        if (!impl->jit_stack) throw std::bad_alloc();
        pcre2_jit_stack_assign(impl->context, nullptr, impl->jit_stack);
        impl->jit = true;
    }
    return Regex(std::move(impl));
}

namespace {

// The engine's answer as a count of set groups (>= 1), 0 for no match, or an Error.
int checked(int rc) {
    if (rc >= 0) return rc == 0 ? 1 : rc;  // 0: the ovector was too small, which ours never is
    switch (rc) {
        case PCRE2_ERROR_NOMATCH:
            return 0;
        case PCRE2_ERROR_MATCHLIMIT:
        case PCRE2_ERROR_DEPTHLIMIT:
        case PCRE2_ERROR_HEAPLIMIT:
        case PCRE2_ERROR_JIT_STACKLIMIT:
            throw Error(Error::Kind::TooCostly, engine_message(rc));
        case PCRE2_ERROR_NOMEMORY:
            // Memory that the system refused, not a bound of ours.
            throw std::bad_alloc();
        default:
            throw Error(Error::Kind::Engine, engine_message(rc));
    }
}

}  // namespace

std::size_t Regex::find(std::string_view subject) const {
    const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const int rc = impl_->jit ? pcre2_jit_match(impl_->code, s, subject.size(), 0, 0, impl_->data, impl_->context)
                              : pcre2_match(impl_->code, s, subject.size(), 0, PCRE2_NO_UTF_CHECK, impl_->data,
                                            impl_->context);
    return checked(rc) ? pcre2_get_ovector_pointer(impl_->data)[0] : npos;
}

// A find() on a thread of its own: its own match data, bounds and JIT
// stack, the compiled pattern shared.
struct LeftCall::State {
    std::shared_ptr<pcre2_code> code;
    bool jit = false;
    std::string_view subject;
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jit_stack = nullptr;

    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
    int rc = 0;
    std::size_t at = 0;
    std::shared_ptr<void> owner;  // what the subject's bytes belong to, once the caller has left

    ~State() {
        if (jit_stack) pcre2_jit_stack_free(jit_stack);
        if (context) pcre2_match_context_free(context);
        if (data) pcre2_match_data_free(data);
    }

    void run() {
        const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
        const int result = jit ? pcre2_jit_match(code.get(), s, subject.size(), 0, 0, data, context)
                               : pcre2_match(code.get(), s, subject.size(), 0, PCRE2_NO_UTF_CHECK, data, context);
        std::shared_ptr<void> held;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            rc = result;
            at = result >= 0 ? pcre2_get_ovector_pointer(data)[0] : 0;
            ended = true;
            held = std::move(owner);
        }
        ended_cv.notify_all();
        // `held` goes here, after the last read of the subject.
    }
};

void LeftCall::hold(std::shared_ptr<void> owner) {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->ended) state_->owner = std::move(owner);
}

std::size_t Regex::find_apart(std::string_view subject, const std::function<bool()>& stop,
                              std::shared_ptr<LeftCall>& left) const {
    auto state = std::make_shared<LeftCall::State>();
    state->code = impl_->owner;
    state->jit = impl_->jit;
    state->subject = subject;
    state->data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
    state->context = pcre2_match_context_copy(impl_->context);
    if (!state->data || !state->context) throw std::bad_alloc();
    if (impl_->jit) {
        state->jit_stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        if (!state->jit_stack) throw std::bad_alloc();
        pcre2_jit_stack_assign(state->context, nullptr, state->jit_stack);
    }
    try {
        std::thread([state] { state->run(); }).detach();
    } catch (const std::system_error&) {
        return find(subject);  // no thread to be had: the same call, here
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->ended_cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return state->ended; })) {
        lock.unlock();
        const bool give_up = stop();
        lock.lock();
        if (give_up && !state->ended) {
            left = std::make_shared<LeftCall>(std::move(state));
            return stopped;
        }
    }
    return checked(state->rc) ? state->at : npos;
}

bool Regex::search(std::string_view subject, std::size_t start, bool anchored, std::vector<Span>& groups) const {
    const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
    // JIT code cannot take PCRE2_ANCHORED at match time; the interpreter can.
    const uint32_t options = PCRE2_NO_UTF_CHECK | (anchored ? PCRE2_ANCHORED : 0u);
    int rc = impl_->jit && !anchored
                 ? pcre2_jit_match(impl_->code, s, subject.size(), start, 0, impl_->data, impl_->context)
                 : pcre2_match(impl_->code, s, subject.size(), start, options, impl_->data, impl_->context);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT && impl_->interpreter_fallback)
        rc = pcre2_match(impl_->code, s, subject.size(), start, options | PCRE2_NO_JIT, impl_->data, impl_->context);
    if (!checked(rc)) return false;
    uint32_t capture_count = 0;
    pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(impl_->data);
    groups.assign(capture_count + 1, Span{});
    for (uint32_t i = 0; i < static_cast<uint32_t>(rc) && i <= capture_count; ++i) {
        if (ovector[2 * i] == PCRE2_UNSET) continue;
        groups[i] = Span{ovector[2 * i], ovector[2 * i + 1]};
    }
    return true;
}

bool Regex::matches_empty() const {
    uint32_t empty = 1;
    pcre2_pattern_info(impl_->code, PCRE2_INFO_MATCHEMPTY, &empty);
    return empty != 0;
}

bool Regex::required_byte(unsigned char& byte, bool& either_case) const {
    uint32_t last_type = 0, last = 0, first_type = 0, first = 0;
    pcre2_pattern_info(impl_->code, PCRE2_INFO_LASTCODETYPE, &last_type);
    pcre2_pattern_info(impl_->code, PCRE2_INFO_LASTCODEUNIT, &last);
    pcre2_pattern_info(impl_->code, PCRE2_INFO_FIRSTCODETYPE, &first_type);
    pcre2_pattern_info(impl_->code, PCRE2_INFO_FIRSTCODEUNIT, &first);
    const bool has_last = last_type == 1, has_first = first_type == 1;
    if (!has_last && !has_first) return false;
    // Lower-case letters and blanks are everywhere in source text: prefer
    // the other unit when one of them is such a byte.
    const auto common = [](uint32_t b) { return b == ' ' || (b >= 'a' && b <= 'z'); };
    const uint32_t unit = has_last && (!has_first || !common(last) || common(first)) ? last : first;
    byte = static_cast<unsigned char>(unit);
    // The engine does not say whether the unit was caseless; for a letter,
    // looking for both cases is always safe. Caseless letters with a third
    // form (k, s) are compiled as properties and give no unit at all.
    either_case = ascii_letter(unit);
    return true;
}

}  // namespace dq::regex

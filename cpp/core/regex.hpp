// A small PCRE2 wrapper: UTF + UCP patterns, JIT when available, bounded cost.
//
// Subjects are valid UTF-8 (the caller guarantees it; it is not checked
// again). A match that would run past the engine's limits ends with an
// error of kind TooCostly instead of hanging or overflowing a stack:
//   auto re = Regex::compile("^def ", {});  re.find("def f():") == 0
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dq::regex {

// A failure of the engine: Compile (the pattern does not compile; `what()`
// is the engine's message with the offset), TooCostly (a limit on work,
// depth, heap or JIT stack was reached while matching), Engine (any other
// matching error). Memory that the system refuses to a match is
// std::bad_alloc instead.
class Error : public std::runtime_error {
public:
    enum class Kind { Compile, TooCostly, Engine };
    Error(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct Options {
    bool caseless = false;
    // For searching a whole text at once: ^ and $ also match at every
    // Unicode newline (CR, LF, CR LF, VT, FF, U+0085, U+2028, U+2029).
    bool multiline = false;
    // The dot also matches a line feed.
    bool dotall = false;
    // Steps of backtracking one match may take: 0 keeps the wrapper's bound,
    // made for callers' patterns. A fixed pattern whose cost is known to be
    // polynomial may lift it (UINT32_MAX) to answer on every input as a
    // backtracking engine without limits would; depth, heap and stack stay
    // bounded.
    uint32_t match_limit = 0;
    // When a JIT match runs out of its stack, search() runs the match again
    // in the interpreter, whose backtracking memory lives on the heap (under
    // the heap limit), instead of failing with TooCostly.
    bool interpreter_fallback = false;
};

// Where one group of a match lies, in bytes; an unset group has begin == npos.
struct Span {
    std::size_t begin = std::string_view::npos;
    std::size_t end = std::string_view::npos;
    bool matched() const { return begin != std::string_view::npos; }
};

// A call of Regex::find_apart() that its caller stopped waiting for: it goes
// on alone to its end (the engine's bounds end it), reading the subject.
class LeftCall {
public:
    struct State;
    explicit LeftCall(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Keeps `owner` (what the subject's bytes belong to) until the call has
    // ended; drops it at once when it has.
    void hold(std::shared_ptr<void> owner);

private:
    std::shared_ptr<State> state_;
};

// One compiled pattern with its own match data: use it from one thread at a
// time.
class Regex {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    // Compiles `pattern` (UTF-8) with UTF and UCP, LF as the newline
    // convention, and caseless matching on request; JIT-compiles it when the
    // library supports JIT. Throws Error(Compile) with the engine's message,
    // and for a pattern that forbids JIT where the library has it ((*NO_JIT)):
    // its matches would be the interpreter's, whose bounds count otherwise.
    static Regex compile(std::string_view pattern, Options options);

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    // Byte offset of the leftmost match in `subject`, or npos. Throws
    // Error(TooCostly) or Error(Engine).
    std::size_t find(std::string_view subject) const;

    // find(), run on a thread of its own (match data, bounds and JIT stack of
    // its own, so the answer is find()'s) while the caller waits, asking
    // `stop` every 10 ms. When stop() says true, the result is `stopped` and
    // the call is left to finish alone: `left` is then set, and the caller
    // must hand it, through hold(), whatever keeps the subject's bytes before
    // they go. Throws as find() does, and std::bad_alloc.
    static constexpr std::size_t stopped = npos - 1;
    std::size_t find_apart(std::string_view subject, const std::function<bool()>& stop,
                           std::shared_ptr<LeftCall>& left) const;

    // The leftmost match that begins at byte `start` or later (exactly at
    // `start` when `anchored`), searched in the whole subject, so that
    // anchors and lookarounds see the text before `start`. Fills `groups`
    // (0 = the whole match, then each capturing group) and returns true, or
    // returns false when there is none. Throws as find() does:
    //   search("a=1 b=2", 3, false, g) with "(\\w)=(\\d)" -> g[1] is "b"
    bool search(std::string_view subject, std::size_t start, bool anchored, std::vector<Span>& groups) const;

    // Whether the pattern can match the empty text.
    bool matches_empty() const;

    // A byte that every match contains, when the engine knows one, for
    // skipping text that cannot match. `either_case` means an ASCII letter
    // whose other case must be looked for too. Returns false when none.
    bool required_byte(unsigned char& byte, bool& either_case) const;

private:
    struct Impl;
    explicit Regex(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace dq::regex

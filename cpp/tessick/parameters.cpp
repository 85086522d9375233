// Parameter extraction: the host's fixed patterns, applied in its order and with its meanings.
#include "tessick/parameters.hpp"

#include "core/regex.hpp"
#include "core/text.hpp"

#include <unordered_map>
#include <unordered_set>

namespace dq::tessick {
namespace {

// The host's \s (str.isspace: PCRE2's \s lacks U+001C..U+001F and adds
// U+180E) and \w (letters, digits, underscore: written out so that PCRE2
// versions whose \w also takes marks and connectors give the same answers).
#define DQ_S "[\\t\\n\\x{0B}\\f\\r\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]"
#define DQ_W "[\\p{L}\\p{N}_]"

constexpr const char* kTypeField = ":type" DQ_S "+(" DQ_W "+):" DQ_S "*(.+?)(?=\\n|:param|:type|:return|$)";
// The argument section, "Args:\s*\n((?:\s+\w+.*:.+\n?)+)" ignoring case,
// is read as its heading and then one entry per engine call (see
// argument_section): as one pattern, the engine keeps a backtracking frame
// per entry and gives up on a section near a hundred thousand lines.
constexpr const char* kArgHeading = "Args:" DQ_S "*\\n(?=" DQ_S ")";
constexpr const char* kArgEntry = DQ_S "+" DQ_W ".*:.+\\n?";
constexpr const char* kArgLine = DQ_S "*(" DQ_W "+)(?:" DQ_S "*\\(([^)]+)\\))?:" DQ_S "*(.+)";
constexpr const char* kParamField = ":param" DQ_S "+(" DQ_W "+):" DQ_S "*(.+?)(?=:param|:type|:return|$)";
constexpr const char* kParamTag = "@param" DQ_S "+(?:\\{([^}]+)\\}" DQ_S "+)?(" DQ_W "+)" DQ_S "+(.+?)(?=@|$)";

#undef DQ_S
#undef DQ_W

// No step limit and no stack bound short of the heap limit: every pattern
// here fails from a start position in time polynomial in the text, and the
// host answers such texts too.
regex::Options fixed(bool caseless, bool dotall) {
    return {.caseless = caseless, .dotall = dotall, .match_limit = UINT32_MAX, .interpreter_fallback = true};
}

// Compiled once per thread: a Regex keeps its own match data.
struct Patterns {
    regex::Regex type_field = regex::Regex::compile(kTypeField, fixed(false, true));
    regex::Regex arg_heading = regex::Regex::compile(kArgHeading, fixed(true, false));
    regex::Regex arg_entry = regex::Regex::compile(kArgEntry, fixed(false, false));
    regex::Regex arg_line = regex::Regex::compile(kArgLine, fixed(false, false));
    regex::Regex param_field = regex::Regex::compile(kParamField, fixed(false, true));
    regex::Regex param_tag = regex::Regex::compile(kParamTag, fixed(false, true));
};

const Patterns& patterns() {
    thread_local const Patterns compiled;
    return compiled;
}

// Lone surrogates (ED A0..BF xx) are not valid UTF-8 for the engine. U+FFFF
// takes their place: three bytes as well, so offsets stay the same, and like
// a surrogate it is neither \s nor \w nor any literal of the patterns.
std::string_view engine_text(std::string_view text, std::string& storage) {
    std::size_t at = 0;
    for (; at + 2 < text.size(); ++at) {
        if (static_cast<unsigned char>(text[at]) == 0xED && (static_cast<unsigned char>(text[at + 1]) & 0xE0) == 0xA0)
            break;
    }
    if (at + 2 >= text.size()) return text;
    storage.assign(text);
    for (std::size_t i = at; i + 2 < storage.size(); ++i) {
        if (static_cast<unsigned char>(storage[i]) == 0xED && (static_cast<unsigned char>(storage[i + 1]) & 0xE0) == 0xA0) {
            storage.replace(i, 3, "\xEF\xBF\xBF");
            i += 2;
        }
    }
    return storage;
}

std::string_view group(std::string_view text, const regex::Span& span) {
    return text.substr(span.begin, span.end - span.begin);
}

std::string stripped(std::string_view text) { return std::string(text::py_strip(text)); }

// Calls visit(groups) for every non-overlapping match, left to right.
template <class Visit>
void each_match(const regex::Regex& re, std::string_view subject, Visit visit) {
    std::vector<regex::Span> groups;
    for (std::size_t start = 0; start <= subject.size() && re.search(subject, start, false, groups);) {
        visit(groups);
        // None of the patterns can match the empty text.
        start = groups[0].end;
    }
}

// Where group 1 of the argument section lies, as the single pattern would
// give it: `\s+` can end only where a \w begins, so it takes a whole run of
// whitespace from wherever it starts, and each entry runs to the end of its
// line. The heading thus needs a line feed in the whitespace after it with
// more whitespace behind, the first entry decides it for every choice of
// that line feed, and the section is the longest chain of entries after it.
// The group's leading whitespace may differ; the caller strips it.
std::optional<regex::Span> argument_section(const Patterns& re, std::string_view subject) {
    std::vector<regex::Span> heading, entry;
    for (std::size_t from = 0; from < subject.size() && re.arg_heading.search(subject, from, false, heading);) {
        std::size_t end = heading[0].end;
        while (re.arg_entry.search(subject, end, true, entry)) end = entry[0].end;
        if (end > heading[0].end) return regex::Span{heading[0].end, end};
        from = heading[0].begin + 1;
    }
    return std::nullopt;
}

// Parameters of the argument section's lines, appended to `found`.
template <class Take>
void read_argument_section(const Patterns& re, std::string_view subject, std::string_view original, Take take) {
    const std::optional<regex::Span> section = argument_section(re, subject);
    if (!section) return;
    const std::string_view body = text::py_strip(group(subject, *section));
    const std::size_t offset = static_cast<std::size_t>(body.data() - subject.data());
    std::vector<regex::Span> g;
    for (std::size_t i = 0; i <= body.size();) {
        std::size_t j = body.find('\n', i);
        if (j == std::string_view::npos) j = body.size();
        const std::string_view line = body.substr(i, j - i);
        const std::string_view original_line = original.substr(offset + i, j - i);
        i = j + 1;
        if (!re.arg_line.search(line, 0, true, g)) continue;
        std::optional<std::string> type;
        if (g[2].matched()) type = stripped(group(original_line, g[2]));
        take(group(original_line, g[1]), group(original_line, g[3]), std::move(type));
    }
}

// Runs `read`, one style's reading, and tells whether it finished: the
// engine gives up only on a pathological text of megabytes.
template <class Read>
bool completed(Read read) {
    try {
        read();
        return true;
    } catch (const regex::Error& e) {
        if (e.kind() != regex::Error::Kind::TooCostly) throw;
        return false;
    }
}

}  // namespace

std::vector<Parameter> extract_parameters(std::string_view original) {
    std::vector<Parameter> found;
    if (original.empty()) return found;
    std::string storage;
    // Groups are cut from the original text: the stand-in character has
    // the same length, so the offsets agree.
    const std::string_view subject = engine_text(original, storage);
    const Patterns& re = patterns();

    std::unordered_map<std::string, std::string> types;
    if (!completed([&] {
            each_match(re.type_field, subject, [&](const std::vector<regex::Span>& g) {
                types[std::string(group(original, g[1]))] = stripped(group(original, g[2]));
            });
        }))
        types.clear();

    // The first style to name a parameter wins; descriptions and types come
    // trimmed.
    std::unordered_set<std::string> taken;
    const auto take = [&](std::string_view name, std::string_view description, std::optional<std::string> type) {
        if (!taken.emplace(name).second) return;
        found.push_back(Parameter{std::string(name), stripped(description), std::move(type)});
    };
    // A style the engine gave up on adds nothing; the others are still read.
    const auto read_style = [&](auto read) {
        const std::size_t before = found.size();
        if (completed(read)) return;
        for (std::size_t i = before; i < found.size(); ++i) taken.erase(found[i].name);
        found.resize(before);
    };

    read_style([&] { read_argument_section(re, subject, original, take); });
    read_style([&] {
        each_match(re.param_field, subject, [&](const std::vector<regex::Span>& m) {
            const std::string_view name = group(original, m[1]);
            std::optional<std::string> type;
            if (auto t = types.find(std::string(name)); t != types.end()) type = t->second;
            take(name, group(original, m[2]), std::move(type));
        });
    });
    read_style([&] {
        each_match(re.param_tag, subject, [&](const std::vector<regex::Span>& m) {
            std::optional<std::string> type;
            if (m[1].matched() && m[1].end > m[1].begin) type = stripped(group(original, m[1]));
            take(group(original, m[2]), group(original, m[3]), std::move(type));
        });
    });
    return found;
}

}  // namespace dq::tessick

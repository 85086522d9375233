// Parameter extraction: five fixed patterns applied in the host's order and with its meanings.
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
constexpr const char* kArgSection = "Args:" DQ_S "*\\n((?:" DQ_S "+" DQ_W "+.*:.+\\n?)+)";
constexpr const char* kArgLine = DQ_S "*(" DQ_W "+)(?:" DQ_S "*\\(([^)]+)\\))?:" DQ_S "*(.+)";
constexpr const char* kParamField = ":param" DQ_S "+(" DQ_W "+):" DQ_S "*(.+?)(?=:param|:type|:return|$)";
constexpr const char* kParamTag = "@param" DQ_S "+(?:\\{([^}]+)\\}" DQ_S "+)?(" DQ_W "+)" DQ_S "+(.+?)(?=@|$)";

#undef DQ_S
#undef DQ_W

// No step limit and no stack bound short of the heap limit: every pattern
// here fails from a start position in time polynomial in the text (the
// worst, the argument section after a run of blank lines, is quadratic),
// and the host answers such texts too.
regex::Options fixed(bool caseless, bool dotall) {
    return {.caseless = caseless, .dotall = dotall, .match_limit = UINT32_MAX, .interpreter_fallback = true};
}

// Compiled once per thread: a Regex keeps its own match data.
struct Patterns {
    regex::Regex type_field = regex::Regex::compile(kTypeField, fixed(false, true));
    regex::Regex arg_section = regex::Regex::compile(kArgSection, fixed(true, false));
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

}  // namespace

std::vector<Parameter> extract_parameters(std::string_view original) {
    std::vector<Parameter> found;
    if (original.empty()) return found;
    std::string storage;
    // Groups are cut from the original text: the stand-in character has
    // the same length, so the offsets agree.
    const std::string_view subject = engine_text(original, storage);
    const Patterns& re = patterns();
    std::unordered_set<std::string> taken;

    std::unordered_map<std::string, std::string> types;
    each_match(re.type_field, subject, [&](const std::vector<regex::Span>& g) {
        types[std::string(group(original, g[1]))] = stripped(group(original, g[2]));
    });

    std::vector<regex::Span> g;
    if (re.arg_section.search(subject, 0, false, g)) {
        const std::string_view body = text::py_strip(group(subject, g[1]));
        const std::size_t offset = static_cast<std::size_t>(body.data() - subject.data());
        std::vector<regex::Span> line_groups;
        for (std::size_t i = 0; i <= body.size();) {
            std::size_t j = body.find('\n', i);
            if (j == std::string_view::npos) j = body.size();
            const std::string_view line = body.substr(i, j - i);
            const std::string_view original_line = original.substr(offset + i, j - i);
            i = j + 1;
            if (!re.arg_line.search(line, 0, true, line_groups)) continue;
            std::string name(group(original_line, line_groups[1]));
            if (!taken.insert(name).second) continue;
            Parameter p{std::move(name), stripped(group(original_line, line_groups[3])), std::nullopt};
            if (line_groups[2].matched()) p.type = stripped(group(original_line, line_groups[2]));
            found.push_back(std::move(p));
        }
    }

    each_match(re.param_field, subject, [&](const std::vector<regex::Span>& m) {
        std::string name(group(original, m[1]));
        if (!taken.insert(name).second) return;
        Parameter p{name, stripped(group(original, m[2])), std::nullopt};
        if (auto t = types.find(name); t != types.end()) p.type = t->second;
        found.push_back(std::move(p));
    });

    each_match(re.param_tag, subject, [&](const std::vector<regex::Span>& m) {
        std::string name(group(original, m[2]));
        if (!taken.insert(name).second) return;
        Parameter p{std::move(name), stripped(group(original, m[3])), std::nullopt};
        if (m[1].matched() && m[1].end > m[1].begin) p.type = stripped(group(original, m[1]));
        found.push_back(std::move(p));
    });
    return found;
}

}  // namespace dq::tessick

// Lexical splitting of a path text into parts, as the host's pure path types do.
//
// The flavour is a parameter so that both rule sets run (and are tested) on
// every machine; callers that mean "this host" pass host_path_flavour.
//   split_path("a//./b/", posix)        -> anchor "",   names {"a", "b"}
//   split_path("//srv/share/x", windows) -> anchor "\\\\srv\\share\\", names {"x"}
//   split_path("C:", windows)            -> anchor "C:", names {}   (last name "")
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dq::paths {

enum class PathFlavour { posix, windows };

#ifdef _WIN32
inline constexpr PathFlavour host_path_flavour = PathFlavour::windows;
#else
inline constexpr PathFlavour host_path_flavour = PathFlavour::posix;
#endif

// The parts of a path: the anchor (drive and root as one part, written with
// the flavour's own separator; empty for a relative path) and the names after
// it. The names are views into the text given to split_path, which must
// outlive this value.
struct PathParts {
    std::string anchor;
    std::vector<std::string_view> names;

    std::size_t size() const { return names.size() + (anchor.empty() ? 0 : 1); }
    // Part i counted from 0, the anchor first when there is one.
    std::string_view operator[](std::size_t i) const;
    // The last name; empty when the path is its anchor alone or has no parts.
    std::string_view last_name() const { return names.empty() ? std::string_view() : names.back(); }
};

// Splits `path` the way pathlib.PurePosixPath / PureWindowsPath (Python 3.11)
// make their `parts`: "/" separates everywhere, "\" on Windows only; empty and
// "." parts are dropped, ".." is kept; POSIX keeps "//" as a root of its own;
// Windows anchors are drive letters, UNC shares and the "\\?\" prefix.
// Works on UTF-8 with lone-surrogate forms: only ASCII bytes are examined.
// Never fails.
PathParts split_path(std::string_view path, PathFlavour flavour);

// The suffix of a file name as the host's pure paths give it: from the last
// "." on, when that "." is neither the first nor the last character of the
// name; otherwise empty.
//   name_suffix("app.config.json") == ".json"; name_suffix(".eslintrc") == ""
std::string_view name_suffix(std::string_view name);

// The name without its suffix: name_stem("app.test.js") == "app.test",
// name_stem("Makefile") == "Makefile".
std::string_view name_stem(std::string_view name);

// Whether two split paths have equal parents, as the host's pure paths
// compare them: the parent is the anchor and every name but the last (the
// anchor alone when there is no name; no part at all, ".", for one relative
// name); parts compare exactly on POSIX, lower-cased on Windows.
//   same_parent(split("src/a.py"), split("src//b.pyi"), posix) == true
bool same_parent(const PathParts& a, const PathParts& b, PathFlavour flavour);

}  // namespace dq::paths

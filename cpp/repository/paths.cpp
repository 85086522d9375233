// Binding of the path functions: argument checks and str conversion around the core rules.
#include "repository/paths.hpp"

#include "core/paths.hpp"
#include "host/py.hpp"

#include <string>

namespace dq::repository {

namespace {

// Raises TypeError naming the function and the argument's type; instances of str subclasses pass
// the check.
void require_str(nb::handle obj, const char* function) {
    if (PyUnicode_Check(obj.ptr())) return;
    std::string msg = std::string(function) + "() argument must be str, not " + Py_TYPE(obj.ptr())->tp_name;
    throw nb::type_error(msg.c_str());
}

// The result as an exact str, reusing `original` when the text did not change.
nb::str result_str(const std::string& result, const std::string& text, nb::handle original) {
    // The original is reused only when it is an exact str, so the result is always an exact str: a
    // str subclass with unchanged text is rebuilt through str_from_utf8.
    if (result == text && PyUnicode_CheckExact(original.ptr())) return nb::borrow<nb::str>(original);
    return host::str_from_utf8(result);
}

}  // namespace

nb::str path_text(nb::handle path) {
    // A str, or an instance of a str subclass, is returned as given; bytes skip os.fspath and go
    // straight to the TypeError below.
    if (PyUnicode_Check(path.ptr())) return nb::borrow<nb::str>(path);
    if (!PyBytes_Check(path.ptr())) {
        // An object with no __fspath__ fails inside PyOS_FSPath with its own error; a PathLike
        // whose __fspath__ returns bytes falls through to the TypeError.
        nb::object text = host::checked(PyOS_FSPath(path.ptr()));
        if (PyUnicode_Check(text.ptr())) return nb::borrow<nb::str>(text);
    }
    std::string msg = std::string("expected str or os.PathLike object, not ") + Py_TYPE(path.ptr())->tp_name;
    throw nb::type_error(msg.c_str());
}

nb::str normalize_path(nb::handle path) {
    nb::str text = path_text(path);
    const std::string raw = host::utf8(text);
    // The normalized text is compared with `raw`, so an exact str already in normal form comes
    // back as the same object.
    return result_str(paths::normalize_path(raw), raw, text);
}

nb::str glob_to_like(nb::handle pattern) {
    require_str(pattern, "_glob_to_like");
    const std::string raw = host::utf8(pattern);
    return result_str(paths::glob_to_like(raw), raw, pattern);
}

nb::str escape_like_pattern(nb::handle path) {
    require_str(path, "_escape_like_pattern");
    const std::string raw = host::utf8(path);
    return result_str(paths::escape_like_pattern(raw), raw, path);
}

}  // namespace dq::repository

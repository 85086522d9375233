// Conversion of the host's texts and path objects for the skip rules.
#include "wendrell/path_filter.hpp"

#include "core/path_parts.hpp"
#include "host/py.hpp"
#include "wendrell/skip_rules.hpp"

#include <string>

namespace dq::wendrell {

namespace {

template <std::size_t N>
PyObject* frozenset_of(const std::array<std::string_view, N>& names) {
    nb::list items;
    for (std::string_view name : names) items.append(host::str_from_utf8(name));
    return host::checked(PyFrozenSet_New(items.ptr())).release().ptr();
}

bool equals_github(nb::handle name) {
    if (PyUnicode_Check(name.ptr())) return PyUnicode_CompareWithASCIIString(name.ptr(), ".github") == 0;
    // A path type of another make may give a non-str name; equality decides.
    return host::equals(name, host::interned<".github">());
}

bool parent_is_github(nb::handle parent_path) {
    if (parent_path.is_none()) return false;
    if (PyUnicode_Check(parent_path.ptr())) {
        std::string text = host::utf8(parent_path);
        return paths::split_path(text, paths::host_path_flavour).last_name() == kGithub;
    }
    return equals_github(host::attr<"name">(parent_path));
}

nb::tuple parts_tuple(const paths::PathParts& parts) {
    nb::list out;
    for (std::size_t i = 0; i < parts.size(); ++i) out.append(host::str_from_utf8(parts[i]));
    return nb::tuple(out);
}

}  // namespace

nb::tuple make_name_sets() {
    // Leaked on purpose: nothing may be released after the interpreter ends.
    static PyObject* always = frozenset_of(kAlwaysSkipDirs);
    static PyObject* hidden = frozenset_of(kAllowedHiddenDirs);
    static PyObject* github = frozenset_of(kGithubAllowedSubdirs);
    return nb::make_tuple(nb::borrow(always), nb::borrow(hidden), nb::borrow(github));
}

bool should_skip_directory(nb::handle dirname, nb::handle parent_path) {
    auto parent = [&] { return parent_is_github(parent_path); };
    if (PyUnicode_Check(dirname.ptr())) return skip_directory(host::utf8(dirname), parent);
    // Not text: the host's rules compare it with the name sets (so an
    // unhashable value fails there), may skip it under ".github", and fail at
    // the first text operation.
    if (PyObject_Hash(dirname.ptr()) == -1) throw nb::python_error();
    if (parent()) return true;
    host::call_method<"startswith">(dirname, host::interned<".">());
    throw nb::type_error("dirname must be str");
}

bool should_skip_path(nb::handle path) {
    if (PyUnicode_Check(path.ptr())) {
        std::string text = host::utf8(path);
        return skip_parts(paths::split_path(text, paths::host_path_flavour));
    }
    // A path object's parts follow the same rules; a root part never equals
    // ".github", so the part before serves as the parent's last name.
    nb::object seq = host::checked(PySequence_Fast(host::attr<"parts">(path).ptr(), "parts must be iterable"));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
    PyObject** items = PySequence_Fast_ITEMS(seq.ptr());
    std::string previous;
    for (Py_ssize_t i = 0; i < n; ++i) {
        std::string part = host::utf8(items[i]);
        if (skip_directory(part, [&] { return i > 0 && previous == kGithub; })) return true;
        previous = std::move(part);
    }
    return false;
}

nb::tuple split_path_for_test(nb::handle path, bool windows) {
    std::string text = host::utf8(path);
    paths::PathParts parts = paths::split_path(text, windows ? paths::PathFlavour::windows : paths::PathFlavour::posix);
    return nb::make_tuple(parts_tuple(parts), host::str_from_utf8(parts.last_name()));
}

}  // namespace dq::wendrell

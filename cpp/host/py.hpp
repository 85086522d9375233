// Small helpers at the Python boundary shared by every module.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace dq::host {

namespace nb = nanobind;

// Text of a Python str as UTF-8. Lone surrogates (file names from a
// watcher, for one) are kept as their three-byte forms instead of raising.
// Raises TypeError when `obj` is not a str.
std::string utf8(nb::handle obj);

// A Python str from UTF-8 made by utf8(): the three-byte surrogate forms
// come back as the same lone surrogates.
nb::str str_from_utf8(std::string_view text);

// format(obj, "") as an f-string writes it.
nb::str format(nb::handle obj);

// Takes ownership of a new reference from the C API; a null result raises
// the pending Python error:  nb::object s = checked(PyUnicode_Concat(a, b));
nb::object checked(PyObject* result);

// Raises ValueError with a message that is already a str (lone surrogates
// and all, unlike nb::value_error's UTF-8 text).
[[noreturn]] void raise_value_error(nb::handle message);

// obj == other and `item in container`, as the host evaluates them.
// Raises what the comparison or the container raises.
bool equals(nb::handle obj, nb::handle other);
bool contains(nb::handle container, nb::handle item);

// dict[key] as a new reference, or an empty object when the key is missing.
// Raises what the key's __hash__ or __eq__ raise. Both are held across the
// lookup, since those methods may drop every other reference to them:
//   if (nb::object v = dict_get(table, name); v.is_valid()) return v;
nb::object dict_get(nb::handle dict, nb::handle key);

// The truth value of obj, as `if obj:` takes it. Raises what __bool__ raises.
bool truthy(nb::handle obj);

// getattr(import_module(module), name): imports through the host's import
// system, so a failure raises the original ImportError.
nb::object import_attr(const char* module, const char* name);

// `from <module> import <names...>`, as the statement runs it: one call of
// the host's __import__ with the names as fromlist, then each name from the
// module (or its submodule of that name); a missing name raises
// ImportError("cannot import name 'x' from 'module' (location)"). Every
// other failure propagates as it was raised. Values come in `names` order.
std::vector<nb::object> import_from(const char* module, std::initializer_list<const char*> names);

// Sets a slot that holds a process-lifetime object to a new reference to
// `value`, releasing the object it held before (from an earlier, failed load).
void keep(PyObject*& slot, nb::handle value);

// os.fsencode(path) for a str, bytes or path-like object: the bytes the file
// system takes. Raises what os.fspath raises, TypeError for other results.
std::string fs_bytes(nb::handle path);

}  // namespace dq::host

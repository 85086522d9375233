// Small helpers at the Python boundary shared by every module.
#pragma once

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cstddef>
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
// Calls that return a status or a borrowed reference are tested in place,
// one way each:  if (PyList_Append(list, item) < 0) throw nb::python_error();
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

// dict[key], first set to make() when the key is missing (make runs only
// then): the host's `dict.setdefault(key, make())` without the wasted value.
// dict and key are held throughout, as in dict_get:
//   nb::object group = get_or_insert(groups, path, [] { return nb::list(); });
template <class Make>
nb::object get_or_insert(nb::handle dict, nb::handle key, Make&& make);

// mapping[key] = value. Raises what the mapping's __setitem__ raises.
void set_item(nb::handle mapping, nb::handle key, nb::handle value);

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

// --- Names known when the code is written ----------------------------------

// A string literal usable as a template argument: interned<"fqn">().
template <std::size_t N>
struct FixedText {
    char text[N];
    constexpr FixedText(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// The interned str of `text`, made now and never released: it must outlive
// every dict and cache that holds it, up to interpreter shutdown. Every
// interned name and statement text is made here.
PyObject* intern(const char* text);

// The interned str of a fixed text, made on first use: the one way to spell
// a dict key, an attribute or a method name.
template <FixedText K>
PyObject* interned() {
    static PyObject* const s = intern(K.text);
    return s;
}

// getattr(obj, A): any object with the attribute serves, and a missing one
// raises the host's AttributeError.
template <FixedText A>
nb::object attr(nb::handle obj) {
    return checked(PyObject_GetAttr(obj.ptr(), interned<A>()));
}

// setattr(obj, A, value).
template <FixedText A>
void set_attr(nb::handle obj, nb::handle value) {
    if (PyObject_SetAttr(obj.ptr(), interned<A>(), value.ptr()) < 0) throw nb::python_error();
}

// mapping[K].
template <FixedText K>
nb::object item(nb::handle mapping) {
    return checked(PyObject_GetItem(mapping.ptr(), interned<K>()));
}

// obj.M(*args) with positional arguments, looked up and called as the host
// runs a method call (a subclass's override or a patched method is taken):
//   call_method<"strip">(text); call_method<"get">(mapping, key, fallback)
// Calls with keyword arguments read the method with attr<M>(obj) instead.
template <FixedText M, class... Args>
nb::object call_method(nb::handle obj, const Args&... args) {
    PyObject* argv[] = {obj.ptr(), nb::handle(args).ptr()...};
    return checked(PyObject_VectorcallMethod(interned<M>(), argv,
                                             (1 + sizeof...(Args)) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

template <class Make>
nb::object get_or_insert(nb::handle dict, nb::handle key, Make&& make) {
    const nb::object held_dict = nb::borrow(dict), held_key = nb::borrow(key);
    if (nb::object found = dict_get(held_dict, held_key); found.is_valid()) return found;
    nb::object value = make();
    set_item(held_dict, held_key, value);
    return value;
}

// The host's cyclic garbage collector stays off while this lives, then gets
// back the state it had (also when an exception leaves the scope). For
// building answers of thousands of fresh containers that close no cycle:
// collections set off by their allocation would free nothing and walk the
// caller's whole heap again and again.
class CollectorPause {
public:
    CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
    ~CollectorPause() {
        if (was_enabled_) PyGC_Enable();
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    bool was_enabled_;
};

}  // namespace dq::host

// Result dicts with fixed keys, built in key order from values passed through unchanged.
#pragma once

#include "host/py.hpp"

#include <nanobind/nanobind.h>

namespace dq::host {

namespace nb = nanobind;

// A new dict filled key by key in the order of the calls. Values are stored
// as given (the very objects); the optional forms skip the key instead of
// storing it. Example:
//   ResultMap().set<"path">(path).set_unless_none<"component">(component).take()
class ResultMap {
public:
    ResultMap() : dict_() {}

    template <FixedText K>
    ResultMap& set(nb::handle value) {
        if (PyDict_SetItem(dict_.ptr(), interned<K>(), value.ptr()) < 0) throw nb::python_error();
        return *this;
    }

    // Left out when null: False, 0, "" and [] still give the key.
    template <FixedText K>
    ResultMap& set_unless_none(nb::handle value) {
        return value.is_none() ? *this : set<K>(value);
    }

    // Left out when empty: only a true value gives the key.
    template <FixedText K>
    ResultMap& set_if_true(nb::handle value) {
        return truthy(value) ? set<K>(value) : *this;
    }

    // d[K] = record.A, read just before the key is added.
    template <FixedText K, FixedText A = K>
    ResultMap& set_attr(nb::handle record) {
        return set<K>(attr<A>(record));
    }

    nb::dict take() { return std::move(dict_); }

private:
    nb::dict dict_;
};

// How one key of a fixed shape treats its value.
enum class Keep { always, unless_none, if_true };

// One key of a fixed shape, filled from the argument at its position.
template <FixedText K, Keep R = Keep::always>
struct Key {
    static void put(ResultMap& m, nb::handle value) {
        if constexpr (R == Keep::always) {
            m.set<K>(value);
        } else if constexpr (R == Keep::unless_none) {
            m.set_unless_none<K>(value);
        } else {
            m.set_if_true<K>(value);
        }
    }
};
template <FixedText K>
using KeyUnlessNone = Key<K, Keep::unless_none>;
template <FixedText K>
using KeyIfTrue = Key<K, Keep::if_true>;

template <class>
using ValueFor = nb::handle;

// A dict of the keys in order, each filled from the argument in the same
// position: map_of<Key<"path">, KeyUnlessNone<"component">>(path, component).
template <class... Keys>
nb::dict map_of(ValueFor<Keys>... values) {
    ResultMap m;
    (Keys::put(m, values), ...);
    return m.take();
}

}  // namespace dq::host

// Building the result dicts of the git functions: interned keys, insertion in interface order.
#pragma once

#include "host/py.hpp"

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <string_view>
#include <unordered_map>

namespace dq::vornish {

namespace nb = nanobind;

// The keys of every result dict are interned<"hash">() and the like, kept for
// the life of the process; set_item(d, k, value) stores a value, a new key
// at the end and an existing one in its place.
using host::interned;
using host::set_item;

// A list of n empty places, each to be filled once with PyList_SET_ITEM
// (a list dropped half-filled is still freed correctly).
nb::list new_list(std::size_t n);

// New dicts that hold `keys` in this order, each first set to None;
// set_item() then replaces the values in place. A copy of one finished table costs a
// single allocation, where a dict filled key by key grows its table.
class DictShape {
public:
    explicit DictShape(std::initializer_list<PyObject*> keys);
    nb::dict make() const;

private:
    nb::dict template_;
};

// A new str from UTF-8 that git printed.
nb::str text(std::string_view utf8);

// One str per distinct text within a call: authors, e-mails and status
// letters repeat on most commits, and making each once saves most of the
// cost of building a long history.
class TextCache {
public:
    nb::str get(std::string_view utf8);

private:
    std::unordered_map<std::string_view, nb::str> made_;
};

}  // namespace dq::vornish

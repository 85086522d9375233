// Building the result dicts of the git functions: interned keys, insertion in interface order.
#pragma once

#include <nanobind/nanobind.h>

#include <string_view>
#include <unordered_map>

namespace dq::vornish {

namespace nb = nanobind;

// The keys of every result dict, interned once and kept for the life of the process.
struct Keys {
    PyObject *hash, *author, *email, *timestamp, *message, *files, *path, *change_type;
    PyObject *commits, *additions, *deletions, *name;
    PyObject *base_branch, *head_branch, *files_changed, *commit_count, *note, *error;
};
const Keys& keys();

// d[k] = value, keeping insertion order.
void put(nb::handle d, PyObject* k, nb::handle value);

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

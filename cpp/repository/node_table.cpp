// Numbering host objects for native graph algorithms: an address index in front of a host dict.
#include "repository/node_table.hpp"

#include <algorithm>
#include <cstdint>

namespace dq::repository {

namespace {

std::size_t address_hash(const PyObject* object, std::size_t mask) {
    // Objects are 16-byte aligned; Fibonacci hashing spreads the rest.
    const auto bits = reinterpret_cast<std::uintptr_t>(object) >> 4;
    return static_cast<std::size_t>(bits * 0x9E3779B97F4A7C15ull) & mask;
}

// The cyclic collector stays off while the result lists are built: a
// million fresh lists would otherwise start full collections that walk
// the caller's whole graph again and again. The lists hold only nodes that
// already exist and can close no reference cycle.
class CollectorPause {
public:
    CollectorPause() : was_enabled_(PyGC_Disable()) {}
    ~CollectorPause() {
        if (was_enabled_) PyGC_Enable();
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    int was_enabled_;
};

}  // namespace

NodeTable::~NodeTable() {
    for (const Slot& slot : seen_) Py_XDECREF(slot.object);
}

void NodeTable::remember(PyObject* object, graph::NodeId id) {
    if (2 * (seen_count_ + 1) > seen_.size()) {
        std::vector<Slot> old(std::max<std::size_t>(64, 2 * seen_.size()));
        old.swap(seen_);
        const std::size_t mask = seen_.size() - 1;
        for (const Slot& slot : old) {
            if (!slot.object) continue;
            std::size_t i = address_hash(slot.object, mask);
            while (seen_[i].object) i = (i + 1) & mask;
            seen_[i] = slot;
        }
    }
    const std::size_t mask = seen_.size() - 1;
    std::size_t i = address_hash(object, mask);
    while (seen_[i].object) i = (i + 1) & mask;
    Py_INCREF(object);
    seen_[i] = {object, id};
    ++seen_count_;
}

graph::NodeId NodeTable::id_of(PyObject* node) {
    if (!seen_.empty()) {
        const std::size_t mask = seen_.size() - 1;
        for (std::size_t i = address_hash(node, mask); seen_[i].object; i = (i + 1) & mask) {
            if (seen_[i].object == node) return seen_[i].id;
        }
    }
    // First time at this address: ask the host's equality.
    const auto fresh = static_cast<graph::NodeId>(objects_.size());
    nb::int_ candidate(fresh);
    PyObject* stored = PyDict_SetDefault(ids_.ptr(), node, candidate.ptr());
    if (!stored) throw nb::python_error();
    graph::NodeId id = fresh;
    if (stored == candidate.ptr()) {
        objects_.push_back(node);
    } else {
        id = static_cast<graph::NodeId>(PyLong_AsUnsignedLong(stored));
    }
    remember(node, id);
    return id;
}

nb::list NodeTable::lists(const graph::Components& components, std::size_t min_size) const {
    CollectorPause pause;
    nb::list out;
    for (std::size_t c = 0; c < components.size(); ++c) {
        const auto members = components[c];
        if (members.size() < min_size) continue;
        PyObject* names = PyList_New(static_cast<Py_ssize_t>(members.size()));
        if (!names) throw nb::python_error();
        for (std::size_t k = 0; k < members.size(); ++k) {
            PyObject* node = objects_[members[k]];
            Py_INCREF(node);
            PyList_SET_ITEM(names, static_cast<Py_ssize_t>(k), node);
        }
        if (PyList_Append(out.ptr(), names) < 0) {
            Py_DECREF(names);
            throw nb::python_error();
        }
        Py_DECREF(names);
    }
    return out;
}

}  // namespace dq::repository

// Numbering host objects for native graph algorithms: a hash table of the host's key equality.
#include "repository/node_table.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace dq::repository {

namespace {

// str == str for two exact str, without a call: their == compares contents.
bool same_text(PyObject* a, PyObject* b) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    const int kind = PyUnicode_KIND(a);
    return length == PyUnicode_GET_LENGTH(b) && kind == PyUnicode_KIND(b) &&
           std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(length) * kind) == 0;
}

}  // namespace

NodeTable::~NodeTable() {
    for (PyObject* object : objects_) Py_DECREF(object);
}

std::size_t NodeTable::first_slot(Py_hash_t hash) const {
    // Fibonacci hashing: the host's hashes of small ints are the ints
    // themselves, so the high bits of the product pick the slot.
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> shift_);
}

void NodeTable::grow() {
    const std::size_t size = std::max<std::size_t>(64, 2 * slots_.size());
    slots_.assign(size, Slot{});
    shift_ = 64 - std::countr_zero(size);
    const std::size_t mask = size - 1;
    for (graph::NodeId id = 0; id < objects_.size(); ++id) {
        std::size_t i = first_slot(hashes_[id]);
        while (slots_[i].object) i = (i + 1) & mask;
        slots_[i] = {id, static_cast<std::uint32_t>(hashes_[id]), objects_[id]};
    }
}

graph::NodeId NodeTable::add_at(std::size_t slot, PyObject* node, Py_hash_t hash) {
    if (2 * (objects_.size() + 1) > slots_.size()) {
        grow();
        const std::size_t mask = slots_.size() - 1;
        for (slot = first_slot(hash); slots_[slot].object; slot = (slot + 1) & mask) {
        }
    }
    const auto id = static_cast<graph::NodeId>(objects_.size());
    hashes_.push_back(hash);
    objects_.push_back(node);
    Py_INCREF(node);
    slots_[slot] = {id, static_cast<std::uint32_t>(hash), node};
    return id;
}

graph::NodeId NodeTable::id_of(PyObject* node) {
    const Py_hash_t hash = PyObject_Hash(node);
    if (hash == -1) throw nb::python_error();
    return *find_or_add(node, hash, true);
}

std::optional<graph::NodeId> NodeTable::id_without_host_code(PyObject* node, Py_hash_t hash) {
    return find_or_add(node, hash, false);
}

std::optional<graph::NodeId> NodeTable::find_or_add(PyObject* node, Py_hash_t hash, bool may_run_host_code) {
    if (slots_.empty()) grow();
    const auto tag = static_cast<std::uint32_t>(hash);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = first_slot(hash);
    for (;; i = (i + 1) & mask) {
        const Slot slot = slots_[i];
        if (!slot.object) break;
        if (slot.tag != tag) continue;
        if (slot.object == node) return slot.id;
        if (hashes_[slot.id] != hash) continue;
        if (PyUnicode_CheckExact(node) && PyUnicode_CheckExact(slot.object)) {
            if (same_text(slot.object, node)) return slot.id;
            continue;
        }
        if (!may_run_host_code) return std::nullopt;
        // Host code may run here; both objects are held (the node by the
        // caller, the slot's by the table), and nothing it does can reach
        // the table.
        if (host::equals(slot.object, node)) return slot.id;
    }
    return add_at(i, node, hash);
}

graph::NodeId NodeTable::add_distinct(PyObject* node, Py_hash_t hash) {
    if (slots_.empty()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = first_slot(hash);
    while (slots_[i].object) i = (i + 1) & mask;
    return add_at(i, node, hash);
}

nb::list NodeTable::lists(const graph::Components& components, std::size_t min_size) const {
    // A million fresh result lists hold only nodes that already exist.
    host::CollectorPause pause;
    nb::list out;
    for (std::size_t c = 0; c < components.size(); ++c) {
        const auto members = components[c];
        if (members.size() < min_size) continue;
        nb::object names = host::checked(PyList_New(static_cast<Py_ssize_t>(members.size())));
        for (std::size_t k = 0; k < members.size(); ++k) {
            PyObject* node = objects_[members[k]];
            Py_INCREF(node);
            PyList_SET_ITEM(names.ptr(), static_cast<Py_ssize_t>(k), node);
        }
        if (PyList_Append(out.ptr(), names.ptr()) < 0) throw nb::python_error();
    }
    return out;
}

}  // namespace dq::repository

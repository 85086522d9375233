// Tool result entries read from records: symbols, references, components.
#include "plaudet/result_builders.hpp"

#include "host/result_map.hpp"

namespace dq::plaudet {

using host::ResultMap;

namespace {

// Every symbol entry names the symbol with the same three fields.
ResultMap& symbol_head(ResultMap& m, nb::handle symbol) {
    // Attributes are read in key order, so a record without kind raises after fqn and name were
    // read, and the partial map is never returned.
    return m.set_attr<"fqn">(symbol).set_attr<"name">(symbol).set_attr<"kind">(symbol);
}

// The docstring and the record's own verdict on whether it was cut short.
ResultMap& docstring_tail(ResultMap& m, nb::handle symbol) {
    // Placed last in every entry that carries a docstring.
    return m.set_attr<"docstring">(symbol).set_attr<"docstring_truncated">(symbol);
}

}  // namespace

// The record's start_line is stored under "line".
nb::dict build_symbol_search_result(nb::handle symbol, nb::handle file_path) {
    ResultMap m;
    symbol_head(m, symbol)
        .set<"file">(file_path)
        .set_attr<"line", "start_line">(symbol)
        .set_attr<"signature">(symbol);
    return docstring_tail(m, symbol).take();
}

nb::dict build_symbol_full_details(nb::handle symbol, nb::handle file_path) {
    ResultMap m;
    // set returns the ResultMap itself, so "found" goes in before symbol_head adds fqn, name and
    // kind.
    symbol_head(m.set<"found">(Py_True), symbol)
        .set<"file">(file_path)
        .set_attr<"start_line">(symbol)
        .set_attr<"end_line">(symbol)
        .set_attr<"signature">(symbol)
        .set_attr<"is_export">(symbol);
    return docstring_tail(m, symbol).take();
}

nb::dict build_file_symbol(nb::handle symbol) {
    ResultMap m;
    symbol_head(m, symbol)
        .set_attr<"line", "start_line">(symbol)
        .set_attr<"end_line">(symbol)
        .set_attr<"signature">(symbol)
        .set_attr<"is_export">(symbol);
    return docstring_tail(m, symbol).take();
}

nb::dict build_api_endpoint(nb::handle symbol, nb::handle file_path, nb::handle component_name) {
    ResultMap m;
    // A file_path of None or "" is replaced by the interned empty string.
    symbol_head(m, symbol);
    // The endpoint schema wants a text here, never null.
    return m.set<"file">(host::truthy(file_path) ? file_path : nb::handle(host::interned<"">()))
        .set_attr<"line", "start_line">(symbol)
        .set_attr<"signature">(symbol)
        .set<"component">(component_name)
        .take();
}

// Unlike the search entry, this one has no docstring fields and keeps start_line under its own
// name.
nb::dict build_definition_result(nb::handle symbol, nb::handle file_path, nb::handle confidence) {
    ResultMap m;
    return symbol_head(m, symbol)
        .set<"file">(file_path)
        .set_attr<"start_line">(symbol)
        .set_attr<"end_line">(symbol)
        .set_attr<"signature">(symbol)
        .set<"confidence">(confidence)
        .take();
}

nb::dict build_similar_symbol(nb::handle symbol, nb::handle file_path, nb::handle similarity) {
    ResultMap m;
    return symbol_head(m, symbol)
        .set<"file">(file_path)
        .set_attr<"line", "start_line">(symbol)
        .set_attr<"signature">(symbol)
        .set<"similarity">(similarity)
        .take();
}

// The reference's file_path attribute becomes "file", and the other four keys keep their attribute
// names.
nb::dict build_reference(nb::handle reference) {
    return ResultMap()
        .set_attr<"file", "file_path">(reference)
        .set_attr<"line">(reference)
        .set_attr<"context">(reference)
        .set_attr<"caller_symbol">(reference)
        .set_attr<"usage_type">(reference)
        .take();
}

// Only these five attributes are read, in this order.
nb::dict build_component(nb::handle component) {
    return ResultMap()
        .set_attr<"name">(component)
        .set_attr<"layer">(component)
        .set_attr<"path_pattern">(component)
        .set_attr<"file_count">(component)
        .set_attr<"symbol_count">(component)
        .take();
}

}  // namespace dq::plaudet

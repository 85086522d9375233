// The seven result records, built at load with the host's dataclasses so that they behave as its own.
#include "repository/records.hpp"

#include <initializer_list>

namespace dq::repository {

namespace {

// A field with defaults_to_none gets None as its default; dataclasses raise TypeError when a field
// without a default follows one with a default, so such fields must come last.
struct FieldSpec {
    const char* name;
    const char* type;
    bool defaults_to_none = false;
};

struct RecordSpec {
    const char* name;
    const char* doc;
    std::initializer_list<FieldSpec> fields;
    // Left null for a record that is only set on the module, such as ExternalDependency.
    PyObject** kept = nullptr;  // the slot of loaded() that holds the class, if any
};

nb::object make_record(nb::handle make_dataclass, const nb::module_& m, const RecordSpec& spec) {
    using namespace nb::literals;
    nb::list fields;
    for (const FieldSpec& f : spec.fields) {
        if (f.defaults_to_none) {
            // make_dataclass takes (name, type) for a required field and (name, type, default) for
            // one with a default.
            fields.append(nb::make_tuple(f.name, f.type, nb::none()));
        } else {
            fields.append(nb::make_tuple(f.name, f.type));
        }
    }
    nb::dict namespace_;
    // With __doc__ given in the namespace, the dataclass decorator does not write its generated
    // signature text in its place.
    namespace_["__doc__"] = spec.doc;
    // The types are strings, so they are stored as annotations and never evaluated.
    nb::object cls = make_dataclass(spec.name, fields, "namespace"_a = namespace_);
    // make_dataclass names the dataclasses module as the home of the class;
    // repr, pickling and the stubs need the real one.
    cls.attr("__module__") = m.attr("__name__");
    // The bare name, so repr and pickling find the class directly on the module.
    cls.attr("__qualname__") = spec.name;
    return cls;
}

}  // namespace

void add_records(nb::module_& m) {
    nb::object make_dataclass = nb::module_::import_("dataclasses").attr("make_dataclass");
    const RecordSpec records[] = {
        {"Reference", "A reference to a symbol from another location.",
         {{"file_path", "str"}, {"line", "int"}, {"context", "str"},
          {"caller_symbol", "dict[str, Any] | None", true}, {"usage_type", "str | None", true}},
         &loaded().reference_cls},
        {"ApiEndpoint", "An API endpoint definition.",
         {{"method", "str"}, {"path", "str"}, {"handler", "str"}, {"file_path", "str"}, {"line", "int"}},
         &loaded().api_endpoint_cls},
        {"ExternalDependency", "An external dependency.",
         {{"name", "str"}, {"version", "str"}, {"dep_type", "str"}}},
        {"ComponentInfo", "Component with computed statistics.",
         {{"id", "int"}, {"name", "str"}, {"layer", "str"}, {"path_pattern", "str"}, {"file_count", "int"},
          {"symbol_count", "int"}},
         &loaded().component_info_cls},
        {"DeadSymbol", "A symbol that nothing in the index uses (dead code).",
         {{"fqn", "str"}, {"name", "str"}, {"kind", "str"}, {"file", "str"}, {"line", "int"}},
         &loaded().dead_symbol_cls},
        {"CircularDependency", "A cycle in the dependency graph.",
         {{"nodes", "list[str]"}, {"type", "str"}},
         &loaded().circular_dependency_cls},
        {"ImpactAnalysis", "Result of analyzing the impact of changing a symbol.",
         {{"fqn", "str"}, {"direct_callers", "list[dict[str, Any]]"}, {"transitive_callers", "list[dict[str, Any]]"},
          {"affected_files", "list[str]"}, {"affected_components", "list[str]"}, {"affected_tests", "list[str]"},
          {"impact_score", "float"}, {"depth", "int"}},
         &loaded().impact_analysis_cls},
    };
    // Each class is set on the module before its slot is kept, in the order of the array.
    for (const RecordSpec& spec : records) {
        nb::object cls = make_record(make_dataclass, m, spec);
        m.attr(spec.name) = cls;
        if (spec.kept) keep(*spec.kept, cls);
    }
}

}  // namespace dq::repository

// ToolDescription as a frozen dataclass of the host, its derived texts, and
// the lookups in SORRANCE.
#include "sorrance/tool_description.hpp"

#include "host/py.hpp"
#include "host/result_map.hpp"
#include "sorrance/tool_table.hpp"

#include <cctype>
#include <string>

namespace dq::sorrance {

using namespace nb::literals;

namespace {

using host::attr;

// Leaked on purpose: nothing may be released after the interpreter ends.
PyObject* g_module_dict = nullptr;

// "<prefix><text>" with the text as an f-string writes it.
nb::object prefixed(const char* prefix, nb::handle value) {
    return host::checked(PyUnicode_Concat(nb::str(prefix).ptr(), host::format(value).ptr()));
}

// Entries of `full`: short, an empty line, WHY, WHEN, then PREFER OVER and
// HOW when present (neither None nor empty), joined by single line feeds.
nb::str tool_full(nb::handle self) {
    nb::list entries;
    entries.append(host::format(attr<"short">(self)));
    entries.append(nb::str(""));
    entries.append(prefixed("WHY: ", attr<"why">(self)));
    entries.append(prefixed("WHEN: ", attr<"when">(self)));
    nb::object prefer_over = attr<"prefer_over">(self);
    if (host::truthy(prefer_over)) entries.append(prefixed("PREFER OVER: ", prefer_over));
    nb::object how = attr<"how">(self);
    if (host::truthy(how)) entries.append(prefixed("HOW: ", how));
    return nb::borrow<nb::str>(host::checked(PyUnicode_Join(host::interned<"\n">(), entries.ptr())));
}

// A new map of the guidance texts themselves, optional ones only when present.
nb::dict tool_annotations(nb::handle self) {
    return host::ResultMap()
        .set_attr<"why">(self)
        .set_attr<"when">(self)
        .set_if_true<"prefer_over">(attr<"prefer_over">(self))
        .set_if_true<"how">(attr<"how">(self))
        .take();
}

nb::object make_property(nb::object getter, const char* doc) {
    nb::handle property(reinterpret_cast<PyObject*>(&PyProperty_Type));
    return property(getter, nb::none(), nb::none(), doc);
}

std::string constant_name(std::string_view tool_name) {
    std::string out(tool_name);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// SORRANCE.get(tool_name), read from the module at each call as the host
// reads a global. The table is held through the lookup: the name's __hash__
// or __eq__ may put another table in its place.
nb::object lookup(nb::handle tool_name) {
    const nb::object table = host::dict_get(g_module_dict, host::interned<"SORRANCE">());
    if (!table.is_valid()) {
        PyErr_SetString(PyExc_NameError, "name 'SORRANCE' is not defined");
        throw nb::python_error();
    }
    if (PyDict_CheckExact(table.ptr())) {
        nb::object found = host::dict_get(table, tool_name);
        return found.is_valid() ? found : nb::none();
    }
    return host::call_method<"get">(table, tool_name);
}

}  // namespace

nb::object make_tool_description_class(const char* module_name) {
    nb::module_ dataclasses = nb::module_::import_("dataclasses");
    nb::handle text_type(reinterpret_cast<PyObject*>(&PyUnicode_Type));
    nb::object optional_text = text_type | nb::none();
    nb::list fields;
    fields.append(nb::make_tuple("short", text_type));
    fields.append(nb::make_tuple("why", text_type));
    fields.append(nb::make_tuple("when", text_type));
    // Each optional field needs a Field of its own.
    auto none_default = [&] { return dataclasses.attr("field")("default"_a = nb::none()); };
    fields.append(nb::make_tuple("prefer_over", optional_text, none_default()));
    fields.append(nb::make_tuple("how", optional_text, none_default()));

    nb::dict ns;
    ns["__module__"] = module_name;
    ns["__doc__"] = "Extended tool description with guidance for AI agents.";
    ns["full"] = make_property(nb::cpp_function(&tool_full, nb::sig("def full(self) -> str")),
                               "The full description: short text, an empty line, then the WHY/WHEN/PREFER "
                               "OVER/HOW lines.");
    ns["annotations"] = make_property(nb::cpp_function(&tool_annotations, nb::sig("def annotations(self) -> dict[str, str]")),
                                      "A new map of the guidance texts: why, when, and prefer_over and how when set.");
    nb::dict options;
    options["namespace"] = ns;
    options["frozen"] = true;
#if PY_VERSION_HEX >= 0x030C0000
    // From 3.12 on make_dataclass names the module of the Python frame that
    // calls it, over the namespace's: during our load that is the importer's
    // (_frozen_importlib), where pickle cannot find the class.
    options["module"] = module_name;
#endif
    return dataclasses.attr("make_dataclass")("ToolDescription", fields, **options);
}

nb::dict make_tool_table(nb::module_ m, nb::handle tool_description) {
    nb::dict table;
    for (const ToolRow& row : tool_rows()) {
        nb::object record = tool_description(host::str_from_utf8(row.short_text), host::str_from_utf8(row.why),
                                             host::str_from_utf8(row.when), host::str_from_utf8(row.prefer_over),
                                             host::str_from_utf8(row.how));
        m.attr(constant_name(row.name).c_str()) = record;
        table[host::str_from_utf8(row.name)] = record;
    }
    return table;
}

void use_table_of(nb::module_ m) {
    g_module_dict = PyModule_GetDict(m.ptr());
    Py_INCREF(g_module_dict);
}

nb::object get_tool_description(nb::handle tool_name) { return lookup(tool_name); }

nb::object get_full_description(nb::handle tool_name) {
    nb::object record = lookup(tool_name);
    if (record.is_none()) return nb::str("");
    return attr<"full">(record);
}

nb::object get_annotations(nb::handle tool_name) {
    nb::object record = lookup(tool_name);
    if (record.is_none()) return nb::dict();
    return attr<"annotations">(record);
}

}  // namespace dq::sorrance

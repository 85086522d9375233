// Small helpers at the Python boundary shared by every module.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <string_view>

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

// The truth value of obj, as `if obj:` takes it. Raises what __bool__ raises.
bool truthy(nb::handle obj);

// getattr(import_module(module), name): imports through the host's import
// system, so a failure raises the original ImportError.
nb::object import_attr(const char* module, const char* name);

}  // namespace dq::host

// Module initialisation whose failures reach the importer as they were raised.
//
// NB_MODULE wraps any Python error raised while a module body runs in an
// ImportError("Encountered an error while initializing the extension.").
// DQ_MODULE is the same multi-phase initialisation, except that such an error
// propagates unchanged: a module whose neighbour fails to import fails with
// that neighbour's own exception, and the import system drops the half-made
// module from sys.modules, so a later import runs the body again.
#pragma once

#include <nanobind/nanobind.h>

// DQ_MODULE copies NB_MODULE of nanobind 3.1 (nb_defs.h), private calls and
// all; pyproject.toml holds the build to that minor version.
#if NB_VERSION_MAJOR != 3 || NB_VERSION_MINOR != 1
#error "DQ_MODULE copies NB_MODULE of nanobind 3.1: compare it with this nanobind's NB_MODULE (nb_defs.h), then update it and the pin in pyproject.toml"
#endif

#define DQ_MODULE(name, variable) DQ_MODULE_IMPL(name, variable)
#define DQ_MODULE_IMPL(name, variable)                                               \
    static void dq_##name##_exec_impl(nanobind::module_);                             \
    static int dq_##name##_exec(PyObject* m) {                                        \
        nanobind::detail::internals = NB_CALL(nb_module_init)(NB_DOMAIN_STR, m);      \
        if (!nanobind::detail::internals) return -1;                                  \
        try {                                                                         \
            dq_##name##_exec_impl(nanobind::borrow<nanobind::module_>(m));            \
            return 0;                                                                 \
        } catch (nanobind::python_error& e) {                                         \
            e.restore();                                                              \
        } catch (const std::exception& e) {                                           \
            PyErr_SetString(PyExc_ImportError, e.what());                             \
        }                                                                             \
        return -1;                                                                    \
    }                                                                                 \
    static PyObject* dq_##name##_def = nullptr;                                       \
    extern "C" [[maybe_unused]] NB_EXPORT PyObject* PyInit_##name(void);              \
    extern "C" PyObject* PyInit_##name(void) {                                        \
        nanobind::detail::init_singletons();                                          \
        if (!nanobind::detail::nb_backend_init(#name)) return nullptr;                \
        if (!dq_##name##_def)                                                         \
            dq_##name##_def = NB_CALL(module_new)(#name, nullptr, (void*)dq_##name##_exec, \
                                                  NB_ABI_MINOR_TAG);                  \
        return dq_##name##_def;                                                       \
    }                                                                                 \
    void dq_##name##_exec_impl(nanobind::module_ variable)

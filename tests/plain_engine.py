"""The plain compiled pattern, called through ctypes with the options and bounds of the native wrapper.

The reference for code search on a line: one call of the engine on the line alone. Returns the
match's column in code points, None for no match, "too costly" when a bound on work, depth, heap
or JIT stack was reached, or "invalid" when the pattern does not compile.
"""

from __future__ import annotations

import ctypes
import ctypes.util

_lib = ctypes.CDLL(ctypes.util.find_library("pcre2-8") or "libpcre2-8.so.0")
_P, _S, _U32 = ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint32


def _fn(name, restype, *argtypes):
    f = getattr(_lib, name + "_8")
    f.restype, f.argtypes = restype, list(argtypes)
    return f


_compile_context = _fn("pcre2_compile_context_create", _P, _P)
_compile_context_free = _fn("pcre2_compile_context_free", None, _P)
_set_newline = _fn("pcre2_set_newline", ctypes.c_int, _P, _U32)
_compile = _fn("pcre2_compile", _P, ctypes.c_char_p, _S, _U32, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(_S), _P)
_jit_compile = _fn("pcre2_jit_compile", ctypes.c_int, _P, _U32)
_code_free = _fn("pcre2_code_free", None, _P)
_match_data = _fn("pcre2_match_data_create_from_pattern", _P, _P, _P)
_match_data_free = _fn("pcre2_match_data_free", None, _P)
_match_context = _fn("pcre2_match_context_create", _P, _P)
_match_context_free = _fn("pcre2_match_context_free", None, _P)
_jit_stack = _fn("pcre2_jit_stack_create", _P, _S, _S, _P)
_jit_stack_free = _fn("pcre2_jit_stack_free", None, _P)
_jit_stack_assign = _fn("pcre2_jit_stack_assign", None, _P, _P, _P)
_set_match_limit = _fn("pcre2_set_match_limit", ctypes.c_int, _P, _U32)
_set_depth_limit = _fn("pcre2_set_depth_limit", ctypes.c_int, _P, _U32)
_set_heap_limit = _fn("pcre2_set_heap_limit", ctypes.c_int, _P, _U32)
_match = _fn("pcre2_match", ctypes.c_int, _P, ctypes.c_char_p, _S, _S, _U32, _P, _P)
_ovector = _fn("pcre2_get_ovector_pointer", ctypes.POINTER(_S), _P)

_UTF, _UCP, _CASELESS, _JIT_COMPLETE, _NEWLINE_LF = 0x00080000, 0x00020000, 0x00000008, 1, 2
_NOMATCH = -1
# Match, depth, heap and JIT stack limits: what the native wrapper calls too costly.
_TOO_COSTLY = {-47, -52, -63, -46}


class PlainPattern:
    """One compiled pattern (JIT where the library has it), bounded as the native wrapper bounds it."""

    def __init__(self, pattern: str, caseless: bool):
        context = _compile_context(None)
        _set_newline(context, _NEWLINE_LF)
        error, offset = ctypes.c_int(), _S()
        raw = pattern.encode("utf-8", "surrogatepass")
        flags = _UTF | _UCP | (_CASELESS if caseless else 0)
        self.code = _compile(raw, len(raw), flags, ctypes.byref(error), ctypes.byref(offset), context)
        _compile_context_free(context)
        if not self.code:
            return
        _jit_compile(self.code, _JIT_COMPLETE)
        self.data = _match_data(self.code, None)
        self.context = _match_context(None)
        _set_match_limit(self.context, 10_000_000)
        _set_depth_limit(self.context, 1_000_000)
        _set_heap_limit(self.context, 64 * 1024)
        self.stack = _jit_stack(32 * 1024, 1024 * 1024, None)
        _jit_stack_assign(self.context, None, self.stack)

    def find(self, line: str):
        if not self.code:
            return "invalid"
        raw = line.encode("utf-8", "surrogatepass")
        rc = _match(self.code, raw, len(raw), 0, 0, self.data, self.context)
        if rc == _NOMATCH:
            return None
        if rc in _TOO_COSTLY:
            return "too costly"
        if rc < 0:
            return f"engine error {rc}"
        return len(raw[: _ovector(self.data)[0]].decode("utf-8", "surrogatepass"))

    def close(self):
        if self.code:
            _jit_stack_free(self.stack)
            _match_context_free(self.context)
            _match_data_free(self.data)
            _code_free(self.code)
        self.code = None

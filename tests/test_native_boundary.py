"""The source check that `make test` runs first: raw C API calls that have a host helper, Python in the core."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
CHECK = ROOT / "tools" / "check_boundary.py"


def check(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


@pytest.mark.parametrize(
    "path, text, flagged",
    [
        ("cpp/repository/a.cpp", "x = PyNumber_Add(a, b);", True),
        ("cpp/tessick/a.cpp", "int r = PyObject_RichCompareBool(a, b, Py_EQ);", True),
        ("cpp/plaudet/a.hpp", "PyObject* v = PyDict_GetItemWithError(d, k);", True),
        ("cpp/host/py_ops.cpp", "return checked(PyNumber_Add(a, b));", False),
        # only code counts: comments and texts may name the calls
        ("cpp/repository/a.cpp", "// no PyNumber_Add here\n/* nor PyDict_GetItemWithError */", False),
        ("cpp/repository/a.cpp", 'const char* s = "PyObject_RichCompareBool";', False),
        ("cpp/repository/a.cpp", "PyNumber_AddOne(a);", False),
        ("cpp/core/a.hpp", "#include <nanobind/nanobind.h>", True),
        ("cpp/core/a.cpp", "#include <Python.h>", True),
        ("cpp/core/a.cpp", '#include "host/py.hpp"', True),
        ("cpp/core/a.cpp", '#include "repository/list_page.hpp"', True),
        ("cpp/core/a.cpp", '#include "core/text.hpp"\n#include <pcre2.h>\n#include <string_view>', False),
        ("cpp/tessick/a.cpp", "#include <nanobind/nanobind.h>\n#include \"host/py.hpp\"", False),
    ],
)
def test_each_rule_on_a_planted_file(tmp_path, path, text, flagged):
    (tmp_path / "cpp" / "host").mkdir(parents=True)
    file = tmp_path / path
    file.parent.mkdir(parents=True, exist_ok=True)
    file.write_text(text + "\n")
    result = check(tmp_path)
    assert result.returncode == (1 if flagged else 0), result.stderr
    if flagged:
        assert result.stderr.startswith(f"{path}:")


def test_the_sources_pass():
    result = check(ROOT)
    assert result.returncode == 0, result.stderr

#!/usr/bin/env python3
"""The native boundary, checked on the sources: one host helper per job, and a core that never sees Python.

Run by `make test` before the tests. Fails (exit 1, one line per finding) when
- a C API call that has a host helper appears outside cpp/host:
  PyNumber_Add (host::add), PyObject_RichCompareBool (host::compare,
  host::equals), PyDict_GetItemWithError (host::dict_get, host::get_or_insert);
- a file of cpp/core includes anything but the standard library, the system's
  C headers, PCRE2 and other core headers: in particular nanobind, Python or a
  host header. The build compiles cpp/core without Python's and nanobind's
  include paths, so most such includes fail there too; this check also covers
  the headers no source includes, and says why.
Comments and string literals are not read.

    python3 tools/check_boundary.py [ROOT]
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".inc"}
HELPER_FOR = {
    "PyNumber_Add": "host::add",
    "PyObject_RichCompareBool": "host::compare or host::equals",
    "PyDict_GetItemWithError": "host::dict_get or host::get_or_insert",
}
RAW_CALL = re.compile(r"\b(" + "|".join(HELPER_FOR) + r")\b")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
PYTHON_HEADER = re.compile(r"^(nanobind/|Python\.h$|py[a-z_]*\.h$)")
# Comments, string and character literals (raw strings are not used here).
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def code_only(text: str) -> str:
    """`text` with comments and literals blanked out, line breaks kept."""
    return NOT_CODE.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def findings(root: Path) -> list[str]:
    cpp = root / "cpp"
    found = []
    for path in sorted(p for p in cpp.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file()):
        area = path.relative_to(cpp).parts[0]
        shown = path.relative_to(root)
        text = path.read_text(encoding="utf-8", errors="surrogateescape")
        if area != "host":
            for number, line in enumerate(code_only(text).splitlines(), 1):
                for match in RAW_CALL.finditer(line):
                    name = match.group(1)
                    found.append(f"{shown}:{number}: raw {name} outside cpp/host: use {HELPER_FOR[name]}")
        if area == "core":
            for number, line in enumerate(text.splitlines(), 1):
                include = INCLUDE.match(line)
                if not include:
                    continue
                quote, header = include.groups()
                if quote == '"' and not header.startswith("core/"):
                    found.append(f'{shown}:{number}: core includes "{header}": core code includes core headers only')
                elif quote == "<" and PYTHON_HEADER.match(header):
                    found.append(f"{shown}:{number}: core includes <{header}>: core code never sees Python")
    return found


def main(argv: list[str]) -> int:
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    found = findings(root)
    for line in found:
        print(line, file=sys.stderr)
    if found:
        print(f"boundary check: {len(found)} finding(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

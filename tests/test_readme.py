"""The README's Python session, run as a user runs it: from the checkout's root, as a script and pasted
into the interactive interpreter, printing exactly the lines that the README shows."""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path

import pytest

CHECKOUT = Path(__file__).resolve().parent.parent


def readme_session() -> tuple[str, list[str]]:
    """The first python block of the README and the text block that follows it (what it prints)."""
    text = (CHECKOUT / "README.md").read_text(encoding="utf-8")
    found = re.search(r"^```python\n(.*?)^```\n.*?^```text\n(.*?)^```\n", text, re.S | re.M)
    assert found, "README.md has no python block followed by a text block"
    return found.group(1), found.group(2).splitlines()


# "-": the block as a script read from standard input; "-i": the interactive interpreter, which runs each
# statement as it is pasted, so a compound statement needs a blank line after it and a bare expression
# would print its value.
@pytest.mark.parametrize("mode", ["-", "-i"])
def test_the_python_session_prints_what_the_readme_shows(mode):
    code, shown = readme_session()

    done = subprocess.run([sys.executable, mode], input=code, cwd=CHECKOUT, capture_output=True, text=True,
                          timeout=300)

    assert done.returncode == 0, done.stderr
    assert "Traceback" not in done.stderr and "Error" not in done.stderr, done.stderr
    assert done.stdout.splitlines() == shown


def test_make_test_tries_every_python_version_the_readme_and_the_package_promise():
    # The Makefile reads the versions from the README's opening; a rewording that it no longer reads
    # would leave versions untested without a word.
    done = subprocess.run(["make", "-s", "--no-print-directory", "pythons"], cwd=CHECKOUT, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    pyproject = (CHECKOUT / "pyproject.toml").read_text(encoding="utf-8")
    promised = re.findall(r'"Programming Language :: Python :: (3\.\d+)"', pyproject)
    assert promised and done.stdout.split() == promised

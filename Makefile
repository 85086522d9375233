# make demo: build everything and run the demo on a real index.
# make test: install what is missing, build, run the tests; then run them once
#            more on each other Python version the README promises that this
#            machine has, each in a venv and build of its own.
PYTHON ?= python3
VENV   := .venv
PY     := $(VENV)/bin/python
PIP    := $(PY) -m pip --disable-pip-version-check -q
# The versions the README promises ("CPython 3.11, 3.12 and 3.13" in its opening), so that a new one
# is tested once it is promised; `make pythons` prints them.
PYTHONS := $(shell grep -o 'CPython 3\.[0-9]*\(, 3\.[0-9]*\)* and 3\.[0-9]*' README.md | head -1 | grep -o '3\.[0-9]*')

.PHONY: demo test suite other-pythons pythons bench bench-compare install sysdeps clean

demo: install
	$(PY) examples/demo.py

test: install
	$(PY) tools/check_boundary.py
	$(PY) -m pytest -q
	@$(MAKE) --no-print-directory other-pythons

# The whole suite in the venv of $(VENV), built for $(PYTHON).
suite: install
	$(PY) -m pytest -q

pythons:
	@echo $(PYTHONS)

# A version that is missing here is reported, not failed: a machine may lack it.
other-pythons:
	@[ -n "$(PYTHONS)" ] || { echo "README.md names no Python versions (CPython 3.x, ... and 3.y)" >&2; exit 1; }
	@this=$$($(PY) -c 'import sys; print("%d.%d" % sys.version_info[:2])'); ran=$$this; missing=; \
	for v in $(PYTHONS); do \
	  [ "$$v" = "$$this" ] && continue; \
	  python=$$(tools/find_python.sh $$v); \
	  if [ -z "$$python" ]; then missing="$$missing $$v"; continue; fi; \
	  echo "== Python $$v ($$python)"; \
	  $(MAKE) --no-print-directory suite PYTHON="$$python" VENV=.venv-$$v || exit 1; \
	  ran="$$ran $$v"; \
	done; \
	echo "Tests ran on Python $$ran; not found here:$${missing:- none}"

# Each benchmark is announced with the first line of its docstring, since some work for a minute
# before they print; its output is shown as it comes (-u: no buffering behind tee) and kept, so that
# the rows marked MISSED can be listed together at the end. The whole run takes about nine minutes.
BENCHES := $(sort $(filter-out bench/bench_compare.py,$(wildcard bench/bench_*.py)))
# The MISSED rows of a benchmark's output ($$b names it), each with what it belongs to: the first
# column of the table's heading for a timed row, the line above an indented group for a row in it.
MISSED_ROWS := awk -v b="$$b" '/ours ÷ base/ { head = $$0; sub(/  +ours .*/, "", head); next } \
  /^[^ ]/ && !/ ms / && !/MISSED/ { top = $$0 } \
  /MISSED/ { where = /^ / ? top : (/ ms / ? head : ""); sub(/^ +/, ""); print b ": " (where == "" ? "" : where " / ") $$0 }'

bench: install
	@command -v rg >/dev/null 2>&1 || $(MAKE) --no-print-directory apt PKG=ripgrep
	$(PIP) install 'networkx>=3'
	@out=$$(mktemp -d); trap 'rm -rf "$$out"' EXIT; : > "$$out/missed"; \
	started=$$(date +%s); n=0; total=$(words $(BENCHES)); \
	for b in $(BENCHES); do \
	  n=$$((n + 1)); from=$$(date +%s); \
	  echo "== $$b ($$n of $$total, started $$(date +%H:%M:%S))"; \
	  $(PY) -c 'import ast, sys; doc = ast.get_docstring(ast.parse(open(sys.argv[1]).read())); doc and print(doc.split("\n")[0])' $$b; \
	  { $(PY) -u $$b 2>&1; echo $$? > "$$out/status"; } | tee "$$out/log"; \
	  status=$$(cat "$$out/status"); \
	  $(MISSED_ROWS) "$$out/log" >> "$$out/missed"; \
	  echo "== $$b took $$(( $$(date +%s) - from )) s"; \
	  [ "$$status" = 0 ] || { echo "== $$b failed (exit status $$status)"; exit 1; }; \
	done; \
	echo "== $$total benchmarks in $$(( ($$(date +%s) - started) / 60 )) min $$(( ($$(date +%s) - started) % 60 )) s"; \
	if [ -s "$$out/missed" ]; then echo "Rows marked MISSED:"; cat "$$out/missed"; else echo "No row marked MISSED."; fi

# make bench-compare BASE="rev ..." ARGS="--stats --small": every read timed against the builds of other
# commits (default: the merge base with main), built once under build/compare/; not part of make bench.
bench-compare: install
	$(PY) bench/bench_compare.py $(foreach rev,$(BASE),--base $(rev)) $(ARGS)

install: sysdeps $(VENV)/.build-deps
	@echo "Building the seven native modules (about a minute on a fresh machine)..."
	$(PIP) install --no-build-isolation '.[test]'

# Build requirements are read from pyproject.toml, so there is one list.
# Builds run without isolation so that the CMake tree under build/ is reused.
$(VENV)/.build-deps: pyproject.toml | $(PY)
	$(PIP) install $$($(PY) -c "import tomllib; print(' '.join(repr(r) for r in tomllib.load(open('pyproject.toml','rb'))['build-system']['requires']))" | tr -d "'") ninja cmake
	touch $@

$(PY):
	$(PYTHON) -m venv $(VENV)

sysdeps:
	@pkg-config --exists libpcre2-8 2>/dev/null || $(MAKE) --no-print-directory apt PKG="libpcre2-dev pkg-config"

# Installs Debian packages when this user may; otherwise says what is missing.
apt:
	@if [ "$$(id -u)" = 0 ]; then SUDO=; elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then SUDO=sudo; \
	else echo "Missing Debian packages: $(PKG). Install them (apt-get install -y $(PKG)) and run make again." >&2; exit 1; fi; \
	$$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $(PKG) >/dev/null

clean:
	rm -rf build $(VENV) $(PYTHONS:%=.venv-%) .pytest_cache .hypothesis

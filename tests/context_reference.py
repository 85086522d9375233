"""The context builder written plainly in Python, for cross-checking the native one.

Each step follows the published rules with the host's own facilities (re,
str.lower, str.split, str.isupper, text-mode file reading), so the native
results must equal these exactly. Snippets are read from root / path as the
rules say; callers keep their test trees free of paths that leave the root.
"""

from __future__ import annotations

import logging
import re
from pathlib import Path

STOP_WORDS = frozenset(
    "a above add after again all an and are as at be because been before being below between build but by can "
    "change could create did do does during each few fix for from further had has have here how if implement in "
    "into is just make may might modify more most must need no nor not of on once only or other own same shall "
    "should so some such than the then there through to too under until update very was were when where while "
    "why will with would".split()
)

TEST_MARKERS = [
    "/tests/", "/test/", "\\tests\\", "\\test\\", "/spec/", "\\spec\\", "/__tests__/", "\\__tests__\\",
    ".test.", ".spec.", "_test.", "_spec.", "tests\\", "test\\",
]

KIND_WEIGHTS = {"class": 2.5, "interface": 2.5, "struct": 2.5, "trait": 2.2, "enum": 2.0, "function": 1.8,
                "method": 1.8, "module": 1.5, "namespace": 1.5, "type": 1.6, "variable": 0.3, "constant": 0.35,
                "field": 0.35, "property": 0.4}
KIND_PRIORITY = {"class": 100, "interface": 100, "struct": 100, "trait": 90, "enum": 85, "function": 80,
                 "method": 80, "module": 70, "namespace": 70, "type": 75, "variable": 5, "constant": 10,
                 "field": 15, "property": 20}


def split_camel_case(word):
    parts, current = [], ""
    for ch in word:
        if ch.isupper() and current:
            parts.append(current)
            current = ch
        else:
            current += ch
    if current:
        parts.append(current)
    return parts


def extract_keywords(task):
    words = [w for w in task.lower().split() if w not in STOP_WORDS and len(w) > 2]
    parts = []
    for word in task.split():
        for part in split_camel_case(word):
            lowered = part.lower()
            if len(lowered) > 2 and lowered not in STOP_WORDS:
                parts.append(lowered)
    return list(dict.fromkeys(words + parts))


def is_test_file(path):
    lowered = path.lower()
    return any(m in lowered or lowered.startswith(m.lstrip("/\\")) for m in TEST_MARKERS)


def extract_parameters(docstring):
    if not docstring:
        return None
    params, taken, types = [], set(), {}
    for m in re.finditer(r":type\s+(\w+):\s*(.+?)(?=\n|:param|:type|:return|$)", docstring, re.DOTALL):
        types[m.group(1)] = m.group(2).strip()
    section = re.search(r"Args:\s*\n((?:\s+\w+.*:.+\n?)+)", docstring, re.IGNORECASE)
    if section:
        for line in section.group(1).strip().split("\n"):
            m = re.match(r"\s*(\w+)(?:\s*\(([^)]+)\))?:\s*(.+)", line)
            if m and m.group(1) not in taken:
                taken.add(m.group(1))
                param = {"name": m.group(1), "description": m.group(3).strip()}
                if m.group(2):
                    param["type"] = m.group(2).strip()
                params.append(param)
    for m in re.finditer(r":param\s+(\w+):\s*(.+?)(?=:param|:type|:return|$)", docstring, re.DOTALL):
        if m.group(1) not in taken:
            taken.add(m.group(1))
            param = {"name": m.group(1), "description": m.group(2).strip()}
            if m.group(1) in types:
                param["type"] = types[m.group(1)]
            params.append(param)
    for m in re.finditer(r"@param\s+(?:\{([^}]+)\}\s+)?(\w+)\s+(.+?)(?=@|$)", docstring, re.DOTALL):
        if m.group(2) not in taken:
            taken.add(m.group(2))
            param = {"name": m.group(2), "description": m.group(3).strip()}
            if m.group(1):
                param["type"] = m.group(1).strip()
            params.append(param)
    return params or None


def extract_snippet(path, start_line, end_line, total_lines_so_far, per_symbol=50, per_pack=500):
    remaining = per_pack - total_lines_so_far
    if remaining <= 0:
        return None, 0
    try:
        if not path.exists():
            return None, 0
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        start = max(0, start_line - 1)
        end = min(end_line, len(lines))
        count = end - start
        if count > per_symbol:
            end, count = start + per_symbol, per_symbol
        if count > remaining:
            end, count = start + remaining, remaining
        if count <= 0:
            return None, 0
        return "".join(lines[start:end]).rstrip(), count
    except (OSError, UnicodeDecodeError):
        return None, 0


def estimate_tokens(text, chars_per_token=4.0):
    if not text:
        return 0
    return max(1, int(len(text) / chars_per_token))


class ReferenceBuilder:
    """build_context_pack over a repository, answering the pack's to_dict() and its progress."""

    def __init__(self, repository):
        self.repository = repository

    def build_context_pack(self, task, token_budget=800, component_filter=None, include_snippets=False,
                           repo_root=None, prefer_kinds=None):
        keywords = extract_keywords(task)
        include_tests = any(t in task.lower() for t in ("test", "tests", "testing", "spec", "unittest", "pytest"))
        ranked = self.rank(self.candidates(keywords, component_filter), keywords, include_tests, prefer_kinds)
        pack = self.build_pack(ranked, int(token_budget * 1.05), include_snippets, repo_root)
        pack["recommendations"] = self.recommendations(task, pack["symbols"])
        pack["indexing_in_progress"] = False
        return pack

    def candidates(self, keywords, component_filter):
        found, seen = [], set()

        def add(symbol):
            if symbol.id and symbol.id not in seen:
                seen.add(symbol.id)
                found.append(symbol)

        for keyword in keywords[:10]:
            for symbol in self.repository.search_symbols(keyword, limit=50)[0]:
                add(symbol)
        if component_filter:
            component = self.repository.get_component_by_name(component_filter)
            if not component or not component.id:
                raise ValueError(f"Unknown component: {component_filter}")
            ids = {f.id for f in self.repository.get_files_by_component(component.id) if f.id}
            found = [s for s in found if s.file_id in ids]
        if len(found) < 20 and not component_filter:
            for symbol in self.repository.get_exported_symbols(limit=50)[0]:
                add(symbol)
        return found

    def name_match(self, symbol, keywords):
        name, fqn, best = symbol.name.lower(), symbol.fqn.lower(), 0.0
        for keyword in keywords:
            kw = keyword.lower()
            score = 1.0 if kw == name else 0.8 if name.startswith(kw) else 0.6 if kw in name else 0.4 if kw in fqn else 0.0
            best = max(best, score)
        return best

    def score(self, symbol, keywords, prefer_kinds):
        centrality = 0.0 if symbol.id is None else min(1.0, self.repository.get_incoming_edge_count(symbol.id) / 20.0)
        total = self.name_match(symbol, keywords) * 0.5 + (1.0 if symbol.is_export else 0.0) * 0.3 + centrality * 0.2
        weight = KIND_WEIGHTS.get(symbol.kind, 1.0)
        if prefer_kinds and symbol.kind in prefer_kinds:
            weight *= 1.5
        return total * weight

    def rank(self, candidates, keywords, include_tests, prefer_kinds):
        paths = self.repository.get_file_paths_batch(candidates)
        ranked = []
        for symbol in candidates:
            score = self.score(symbol, keywords, prefer_kinds)
            path = paths.get(symbol.id) if symbol.id else None
            if not include_tests and path and is_test_file(path):
                continue
            if score < 0.3:
                continue
            ranked.append((symbol, score, path))
        ranked.sort(key=lambda r: (KIND_PRIORITY.get(r[0].kind, 0), r[1]), reverse=True)
        return ranked

    def related(self, symbol, path):
        if not path or not symbol.file_id:
            return None
        kept = [{"fqn": s.fqn, "kind": s.kind} for s in self.repository.get_symbols_by_file(symbol.file_id)
                if s.fqn != symbol.fqn and s.kind in ("class", "function", "method")]
        return kept[:3] or None

    def usage(self, symbol):
        if not symbol.id:
            return None
        refs, _ = self.repository.get_references(symbol.fqn)
        if not refs:
            return None
        chosen = next((r for r in refs if r.usage_type == "call"), refs[0])
        caller = chosen.caller_symbol
        if not caller:
            return chosen.context.strip() if chosen.context else None
        if caller.get("fqn"):
            found = self.repository.get_symbol_by_fqn(caller["fqn"])
            if found and found.signature:
                return f"Used in: {found.signature}"
        kind, name = caller.get("kind", ""), caller.get("name", chosen.context or "")
        return f"Called by {kind} `{name}`" if kind else (name or None)

    def has_tests(self, path):
        if not path or is_test_file(path):
            return False
        try:
            return len(self.repository.get_tests_for(path, include_indirect=False).get("tests", [])) > 0
        except Exception:
            logging.getLogger("reference").debug("Failed to check tests for %s", path, exc_info=True)
            return False

    def build_pack(self, ranked, max_tokens, include_snippets, repo_root):
        pack = {"symbols": [], "files": [], "recommendations": [], "tokens_used": 0}
        lines_used = 0
        for symbol, _, path in ranked[:25]:
            cost = symbol.token_count()
            if pack["tokens_used"] + cost > max_tokens:
                continue
            entry = {"fqn": symbol.fqn, "name": symbol.name, "kind": symbol.kind, "file": path or "",
                     "line": symbol.start_line, "signature": symbol.signature, "docstring": symbol.docstring,
                     "docstring_truncated": symbol.docstring_truncated}
            params = extract_parameters(symbol.docstring)
            if params:
                entry["parameters"] = params
            position = len(pack["symbols"])
            if position < 5 and (related := self.related(symbol, path)):
                entry["related"] = related
            if position < 3 and (usage := self.usage(symbol)):
                entry["usage_example"] = usage
            if position < 5 and self.has_tests(path):
                entry["has_tests"] = True
            if include_snippets and path and repo_root is not None:
                text, count = extract_snippet(Path(repo_root) / path, symbol.start_line, symbol.end_line, lines_used)
                if text:
                    entry["snippet"] = text
                    lines_used += count
                    cost += estimate_tokens(text)
            pack["symbols"].append(entry)
            pack["tokens_used"] += cost
            if path and path not in pack["files"]:
                pack["files"].append(path)
        return pack

    def recommendations(self, task, symbols):
        functions = sum(1 for s in symbols if s.get("kind", "unknown") == "function")
        out = []
        if not symbols:
            out.append("No matching symbols found. Try broader search terms.")
        elif len(symbols) < 5:
            out.append("Few symbols matched. Consider exploring related components.")
        lowered = task.lower()
        if "test" in lowered and functions > 0:
            out.append("Found functions - consider their test requirements.")
        if "api" in lowered or "endpoint" in lowered:
            out.append("Check for related API handlers and middleware.")
        return out[:3]

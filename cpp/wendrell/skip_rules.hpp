// The directory and path skip rules of the indexer and the file watcher.
//
// Plain C++ over UTF-8 names; membership is exact, case-sensitive equality.
//   skip_directory("node_modules", no_parent) == true
//   skip_directory("docs", parent ".github")  == true   (only four names pass there)
//   skip_parts(split_path("src/main.py"))      == false
#pragma once

#include "core/path_parts.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace dq::wendrell {

inline constexpr std::array<std::string_view, 23> kAlwaysSkipDirs = {
    ".cache", ".git", ".gradle", ".mypy_cache", ".next", ".npm", ".nuxt", ".pixi",
    ".pytest_cache", ".ruff_cache", ".tox", ".uv", ".venv", ".yarn", "__pycache__", "build",
    "coverage", "dist", "node_modules", "obj", "out", "target", "venv"};

inline constexpr std::array<std::string_view, 5> kAllowedHiddenDirs = {
    ".circleci", ".github", ".gitlab", ".idea", ".vscode"};

inline constexpr std::array<std::string_view, 4> kGithubAllowedSubdirs = {
    "ISSUE_TEMPLATE", "PULL_REQUEST_TEMPLATE", "actions", "workflows"};

inline constexpr std::string_view kGithub = ".github";

template <std::size_t N>
bool is_member(const std::array<std::string_view, N>& set, std::string_view name) {
    return std::find(set.begin(), set.end(), name) != set.end();
}

// The rules that look at the name alone, after the parent rule: hidden names
// other than the allowed five, dunder names, packaging metadata.
bool skip_by_name(std::string_view dirname);

// should_skip_directory: the six rules in order, the first that decides wins.
// `parent_is_github()` answers whether the parent's last name is ".github"
// (false without a parent); it is asked only when rules 1 and 2 leave the
// answer open, so a parent that cannot be read fails only then.
template <class ParentIsGithub>
bool skip_directory(std::string_view dirname, ParentIsGithub&& parent_is_github) {
    if (is_member(kAlwaysSkipDirs, dirname)) return true;
    if (dirname == kGithub) return false;
    if (parent_is_github() && !is_member(kGithubAllowedSubdirs, dirname)) return true;
    return skip_by_name(dirname);
}

// should_skip_path over a split path: true at the first part (anchor
// included) that skip_directory rejects, its parent being the parts before it.
bool skip_parts(const paths::PathParts& parts);

}  // namespace dq::wendrell

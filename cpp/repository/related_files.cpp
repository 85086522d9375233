// get_related_files: the name rules over every indexed path, the import set, the ranking.
#include "repository/related_files.hpp"

#include "core/related_names.hpp"
#include "host/py.hpp"
#include "host/result_map.hpp"
#include "repository/files_store.hpp"
#include "repository/paths.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace dq::repository {

namespace {

using paths::Relationship;

constinit Text kAllFiles{"SELECT id, path FROM files"};
// The files that a file imports from, in one statement: asking per indexed
// file would run as many statements as the index holds files.
constinit Text kImportedFiles{
    "SELECT t.file_id FROM edges e JOIN symbols s ON e.source_id = s.id JOIN symbols t ON e.target_id = t.id "
    "WHERE s.file_id = ? AND e.kind = 'import' GROUP BY t.file_id"};

constexpr std::size_t kMaxRelated = 20;

struct Related {
    nb::object path;
    paths::Relation relation;
};

nb::handle relationship_text(Relationship r) {
    switch (r) {
        case Relationship::test: return host::interned<"test">();
        case Relationship::source: return host::interned<"source">();
        case Relationship::imports: return host::interned<"imports">();
        case Relationship::config: return host::interned<"config">();
        default: return host::interned<"companion">();
    }
}

// `word in relationship_types`, every rule on when that is None.
bool rule_on(nb::handle relationship_types, nb::handle word) {
    return relationship_types.is_none() || host::contains(relationship_types, word);
}

// The rules that `relationship_types` turns on; the import rule also needs a
// true file id.
paths::RelatedRules rules_on(nb::handle relationship_types, nb::handle file_id) {
    paths::RelatedRules on;
    on.test = rule_on(relationship_types, host::interned<"test">());
    on.config = rule_on(relationship_types, host::interned<"config">());
    on.imports = rule_on(relationship_types, host::interned<"import">()) && host::truthy(file_id);
    on.companion = rule_on(relationship_types, host::interned<"companion">());
    return on;
}

// The set of file ids that hold a symbol which a symbol of `file_id` imports.
nb::set imported_files(const Repository& repo, nb::handle file_id) {
    nb::set ids;
    for (nb::handle row : fetchall(repo, kImportedFiles, nb::make_tuple(file_id))) ids.add(row_item(row, 0));
    return ids;
}

// Every indexed file but the given one that some rule relates to it, in the
// `files` table's order.
std::vector<Related> related_by_rules(const Repository& repo, const paths::NameRules& rules, nb::handle file_id) {
    nb::object rows = fetchall(repo, kAllFiles);
    const nb::set imported = rules.rules().imports ? imported_files(repo, file_id) : nb::set();
    std::vector<Related> related;
    for (nb::handle row : rows) {
        nb::object other_id = row_item(row, 0);
        nb::object other_path = row_item(row, 1);
        const std::string other = host::utf8(other_path);
        if (rules.is_source(other)) continue;  // the file itself, however it was stored
        const paths::Relation relation = rules.judge(other, [&] { return imported.contains(other_id); });
        if (relation.relationship != Relationship::none) related.push_back({std::move(other_path), relation});
    }
    return related;
}

// The `kMaxRelated` most confident, ties in their order, as result maps.
nb::list best_first(std::vector<Related>& related) {
    std::stable_sort(related.begin(), related.end(),
                     [](const Related& a, const Related& b) { return a.relation.confidence > b.relation.confidence; });
    nb::list entries;
    for (std::size_t i = 0; i < related.size() && i < kMaxRelated; ++i) {
        const Related& r = related[i];
        entries.append(host::map_of<host::Key<"path">, host::Key<"relationship">, host::Key<"confidence">>(
            r.path, relationship_text(r.relation.relationship), nb::float_(r.relation.confidence)));
    }
    return entries;
}

}  // namespace

nb::dict get_related_files(const Repository& repo, nb::handle path, nb::handle relationship_types) {
    nb::object file = get_file_by_path(repo, path);
    if (file.is_none()) {
        nb::str error = nb::str("File not found: {}").format(path);
        return host::map_of<host::Key<"error">, host::Key<"related">>(error, nb::list());
    }
    nb::object file_id = host::attr<"id">(file);
    // Every spelling of the file ("./a", "a//b", "a/") names the same file and
    // gets the same answer: names, parents and the skip of the file itself all
    // come from the stored form.
    std::string source = host::utf8(normalize_path(path));
    const paths::NameRules rules(std::move(source), rules_on(relationship_types, file_id));
    std::vector<Related> related = related_by_rules(repo, rules, file_id);
    return host::map_of<host::Key<"path">, host::Key<"related">>(path, best_first(related));
}

}  // namespace dq::repository

// get_recent_commits' dicts, from a whole log or from one that git is still printing.
#include "vornish/recent_commits.hpp"

#include "core/text.hpp"
#include "host/int_text.hpp"

#include <cstring>

namespace dq::vornish {

CommitDicts::CommitDicts()
    : commit_shape_{keys().hash, keys().author, keys().email, keys().timestamp, keys().message, keys().files},
      file_shape_{keys().path, keys().change_type} {}

nb::dict CommitDicts::commit(const CommitRecord& c, nb::handle files) {
    const Keys& k = keys();
    nb::dict commit = commit_shape_.make();
    put(commit, k.hash, text(c.hash));
    put(commit, k.author, repeated_.get(c.author));
    put(commit, k.email, repeated_.get(c.email));
    put(commit, k.timestamp, host::int_from_text(c.timestamp));
    put(commit, k.message, text(c.subject));
    put(commit, k.files, files);
    return commit;
}

nb::dict CommitDicts::file(const FileChange& f) {
    const Keys& k = keys();
    nb::dict entry = file_shape_.make();
    put(entry, k.path, text(f.path));
    put(entry, k.change_type, repeated_.get(f.change_type));
    return entry;
}

nb::list commits_from_log(std::string_view out) {
    CollectorPause paused;
    const CommitLog log = parse_commit_log(out);
    CommitDicts dicts;
    nb::list result = new_list(log.commits.size());
    for (std::size_t i = 0; i < log.commits.size(); ++i) {
        const CommitRecord& c = log.commits[i];
        nb::list files = new_list(c.end_file - c.first_file);
        for (std::size_t f = c.first_file; f < c.end_file; ++f) {
            PyList_SET_ITEM(files.ptr(), f - c.first_file, dicts.file(log.files[f]).release().ptr());
        }
        PyList_SET_ITEM(result.ptr(), i, dicts.commit(c, files).release().ptr());
    }
    return result;
}

void CommitStream::read(std::string_view line) {
    CommitRecord commit;
    FileChange file;
    switch (read_log_line(line, commit, file)) {
        case LogLine::commit:
            files_ = nb::list();
            if (PyList_Append(result_.ptr(), dicts_.commit(commit, files_).ptr()) != 0) throw nb::python_error();
            break;
        case LogLine::file:
            if (files_.is_valid() && PyList_Append(files_.ptr(), dicts_.file(file).ptr()) != 0) {
                throw nb::python_error();
            }
            break;
        case LogLine::other:
            break;
    }
}

void CommitStream::feed(std::string_view out) {
    if (!usable_) return;
    if (std::memchr(out.data() + seen_, '\r', out.size() - seen_)) usable_ = false;
    seen_ = out.size();
    const std::size_t end = out.rfind('\n');
    if (!usable_ || end == std::string_view::npos || end < read_) return;
    nb::gil_scoped_acquire gil;
    CollectorPause paused;
    try {
        std::size_t start = read_;
        while (start <= end) {
            const std::size_t stop = out.find('\n', start);
            read(out.substr(start, stop - start));
            start = stop + 1;
        }
        read_ = end + 1;
    } catch (...) {
        // A conversion that failed, or no memory: the whole log is read
        // again after git ends, and raises then if it still should.
        usable_ = false;
    }
}

std::optional<nb::list> CommitStream::finish(std::string_view out) {
    if (!usable_ || seen_ != out.size()) return std::nullopt;
    // The whole log is stripped before it is split into lines: that must
    // take nothing from its start, and at its end no more than the "\n"
    // after the lines read.
    const std::string_view text = text::py_strip(out);
    const std::size_t begin = static_cast<std::size_t>(text.data() - out.data());
    const std::size_t end = begin + text.size();
    if (begin != 0 || end + 1 < read_) return std::nullopt;
    if (end > read_) {
        CollectorPause paused;
        try {
            read(out.substr(read_, end - read_));  // the last line, which git did not end
        } catch (const nb::python_error&) {
            return std::nullopt;
        }
    }
    return result_;
}

}  // namespace dq::vornish

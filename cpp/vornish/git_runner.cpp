// run_git_command: arguments in, the child run with the GIL released, decoded text out.
#include "vornish/git_runner.hpp"

#include "core/process.hpp"
#include "core/utf8_decode.hpp"
#include "host/py.hpp"

#include <cerrno>
#include <cmath>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace dq::vornish {

namespace {

// Process-lifetime host objects, leaked on purpose (see symbol_record.cpp).
PyObject* preferred_encoding = nullptr;  // locale.getpreferredencoding

// Text in the locale's preferred encoding, strictly, then "\r\n" and "\r"
// turned into "\n" as the host's text-mode pipes do.
nb::str decode(const std::string& bytes, const char* encoding) {
    nb::object text =
        host::checked(PyUnicode_Decode(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), encoding, "strict"));
    PyObject* s = text.ptr();
    if (PyUnicode_FindChar(s, '\r', 0, PyUnicode_GET_LENGTH(s), 1) < 0) return nb::borrow<nb::str>(text);
    using host::interned;
    nb::object once = host::checked(PyUnicode_Replace(s, interned<"\r\n">(), interned<"\n">(), -1));
    return nb::borrow<nb::str>(host::checked(PyUnicode_Replace(once.ptr(), interned<"\r">(), interned<"\n">(), -1)));
}

enum class Codec { utf8, ascii, other };

// The codec the host's decoder takes `encoding` straight to: it lower-cases
// the name and turns each run of punctuation other than "." into one "_"
// (none at the start), then tests these spellings before it asks the codec
// registry. Every other name is left to the host, whose registry decides.
Codec builtin_codec(std::string_view encoding) {
    std::string name;
    bool punct = false;
    for (char c : encoding) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && c != '.') {
            punct = true;
            continue;
        }
        if (punct && !name.empty()) name += '_';
        punct = false;
        name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (name == "utf_8" || name == "utf8") return Codec::utf8;
    if (name == "ascii" || name == "us_ascii") return Codec::ascii;
    return Codec::other;
}

bool all_ascii(std::string_view bytes) {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// "\r\n" and "\r" to "\n" in UTF-8 text, in place: neither byte occurs
// inside a multi-byte character there.
void normalise_line_ends(std::string& text) {
    std::size_t write = text.find('\r');
    if (write == std::string::npos) return;
    for (std::size_t read = write; read < text.size(); ++read) {
        char c = text[read];
        if (c == '\r') {
            c = '\n';
            if (read + 1 < text.size() && text[read + 1] == '\n') ++read;
        }
        text[write++] = c;
    }
    text.resize(write);
}

// The text that decode() gives, as UTF-8. Output for the host's own UTF-8
// or ASCII codec is only checked and keeps its bytes; when the check fails,
// decode() runs after all, so that the host raises its own error. Other
// encodings go through the host's text.
std::string decode_to_utf8(std::string bytes, const char* encoding) {
    const Codec codec = builtin_codec(encoding);
    if (codec != Codec::other) {
        const bool valid = codec == Codec::utf8 ? text::valid_utf8_prefix(bytes) == bytes.size() : all_ascii(bytes);
        if (valid) {
            normalise_line_ends(bytes);
            return bytes;
        }
    }
    return host::utf8(decode(bytes, encoding));
}

std::string current_encoding() {
    nb::object name = host::checked(PyObject_CallOneArg(preferred_encoding, Py_False));
    const char* utf8 = PyUnicode_AsUTF8(name.ptr());
    if (!utf8) throw nb::python_error();
    return utf8;
}

std::optional<std::chrono::nanoseconds> deadline_of(double seconds) {
    if (std::isnan(seconds)) throw nb::value_error("timeout must be a number, not NaN");
    if (seconds > 1e9) return std::nullopt;  // longer than any run; also keeps the clock arithmetic in range
    if (seconds < 0) seconds = 0;
    return std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9));
}

// Raises the host's OSError (or its subclass) for a system call that failed
// with `code`, as the host's own calls do: OSError(24, 'Too many open files').
[[noreturn]] void raise_os_error(int code) {
    errno = code;
    PyErr_SetFromErrno(PyExc_OSError);
    throw nb::python_error();
}

// Raises the host's OSError subclass for errno, naming the directory when
// it is the directory that cannot be entered, else the program.
[[noreturn]] void raise_start_error(int code, const std::string& cwd) {
    struct stat st;
    bool dir_ok = cwd.empty() || (::stat(cwd.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(cwd.c_str(), X_OK) == 0);
    nb::object name =
        dir_ok ? nb::object(nb::str("git"))
               : host::checked(PyUnicode_DecodeFSDefaultAndSize(cwd.data(), static_cast<Py_ssize_t>(cwd.size())));
    errno = code;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
    throw nb::python_error();
}

// The outputs of a git that ran to its end, still in the locale's encoding;
// or one of the fixed results, whose `fixed` is the error text.
struct RawRun {
    std::string out, err;
    int status = 1;
    std::string encoding;
    const char* fixed = nullptr;
};

RawRun fixed_result(const char* error_text) {
    RawRun run;
    run.fixed = error_text;
    return run;
}

RawRun run_with_deadline(nb::handle repo_root, const std::vector<std::string>& args,
                         std::optional<std::chrono::nanoseconds> timeout) {
    nb::object root_text = host::checked(PyObject_Str(repo_root.ptr()));
    const std::string encoding = current_encoding();

    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.emplace_back("git");
    argv.insert(argv.end(), args.begin(), args.end());

    const std::string cwd = fs_bytes(root_text);
    if (cwd.empty()) {
        // The host's chdir("") fails as a missing directory.
        return fixed_result("git not found");
    }

    // Started with the GIL held: the host changes the environment (PATH
    // included) only while holding it, and the start reads it.
    std::optional<process::Child> child;
    try {
        child.emplace(process::Child::start(argv, cwd));
    } catch (const process::StartError& e) {
        if (e.error_number == ENOENT) return fixed_result("git not found");
        raise_start_error(e.error_number, cwd);
    } catch (const std::system_error& e) {
        raise_os_error(e.code().value());
    }

    process::WaitOptions options;
    options.timeout = timeout;
    options.interrupted = [] {
        nb::gil_scoped_acquire gil;
        // On failure the handler's exception stays set for the raise below.
        return PyErr_CheckSignals() != 0;
    };
    process::Capture capture;
    int io_error = 0;
    {
        nb::gil_scoped_release unlocked;
        try {
            capture = child->wait(options);
        } catch (const std::system_error& e) {
            io_error = e.code().value();
        }
    }
    if (io_error != 0) raise_os_error(io_error);
    switch (capture.ending) {
        case process::Ending::interrupted:
            throw nb::python_error();
        case process::Ending::timed_out:
            return fixed_result("Command timed out");
        case process::Ending::exited:
            break;
    }
    return RawRun{std::move(capture.out), std::move(capture.err), capture.status, encoding};
}

}  // namespace

void init_runner() { preferred_encoding = host::import_attr("locale", "getpreferredencoding").release().ptr(); }

std::string fs_bytes(nb::handle arg) {
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(arg.ptr(), &bytes)) throw nb::python_error();
    nb::object owner = nb::steal(bytes);
    return std::string(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
}

GitRun run_git(nb::handle repo_root, const std::vector<std::string>& args, double timeout) {
    RawRun run = run_with_deadline(repo_root, args, deadline_of(timeout));
    if (run.fixed) return GitRun{{}, nb::str(run.fixed), 1};
    // Standard output first: it is the one whose error the caller sees
    // when neither decodes, as with run_git_command.
    std::string out = decode_to_utf8(std::move(run.out), run.encoding.c_str());
    return GitRun{std::move(out), decode(run.err, run.encoding.c_str()), run.status};
}

nb::tuple run_git_command(nb::handle repo_root, nb::handle args, nb::handle timeout) {
    if (PyUnicode_Check(args.ptr()) || PyBytes_Check(args.ptr())) {
        throw nb::type_error("args must be a list of arguments, not a single text");
    }
    std::vector<std::string> argv;
    for (nb::handle arg : nb::iter(args)) argv.push_back(fs_bytes(arg));
    std::optional<std::chrono::nanoseconds> limit;
    if (!timeout.is_none()) {
        double seconds = PyFloat_AsDouble(timeout.ptr());
        if (seconds == -1.0 && PyErr_Occurred()) throw nb::python_error();
        limit = deadline_of(seconds);
    }
    RawRun run = run_with_deadline(repo_root, argv, limit);
    if (run.fixed) return nb::make_tuple(nb::str(""), nb::str(run.fixed), 1);
    nb::str out = decode(run.out, run.encoding.c_str());
    return nb::make_tuple(out, decode(run.err, run.encoding.c_str()), run.status);
}

}  // namespace dq::vornish

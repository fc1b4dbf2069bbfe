// The caustic maker as a Python module: the frames' light and the sea's surface as numpy arrays, and the
// tool's files written as the tool writes them. Keywords are the tool's long options ("--wind-speed" is
// wind_speed), read from its one option table with their defaults, ranges and words.
#include "caustics/caustic_files.h"
#include "caustics/caustics.h"
#include "options/asset_options.h"
#include "options/caustic_presets.h"
#include "options/caustic_words.h"
#include "options/tool_error.h"
#include "tools/asset_run.h"
#include "tools/report.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace py = pybind11;

namespace shimmerpool {
namespace {

// What a call makes, and so which options it takes.
enum class python_call { frames, surface, write };

// These are the names the functions have in Python, so the message for an unknown keyword reads
// like Python's own.
const char *call_name(python_call c)
{
    return c == python_call::frames ? "caustic_frames" : c == python_call::surface ? "surface" : "write";
}

// A model's import runs in a child that is the tool started again; inside Python there is no tool to start.
const char *const model_option = "--mesh";

// Decides which rows become keywords of a call; both the argument check and the help texts ask
// here, so the two agree. write takes the rows of all parts but the model, while the frame calls
// refuse those that shape or name files.
bool takes(const option_row &row, python_call c)
{
    if (row.kind == option_kind::help || row.kind == option_kind::version)
        return false;
    // One side is made a std::string because comparing two const char pointers would compare
    // addresses, not letters.
    if (c == python_call::write)
        return row.name != std::string(model_option);
    return row.part == option_part::caustics;
}

// "--wind-speed" as a keyword: "wind_speed".
std::string keyword_of(const option_row &row)
{
    // Skips the two leading dashes, so a row's name must be a long option.
    std::string k = row.name + 2;
    std::replace(k.begin(), k.end(), '-', '_');
    return k;
}

// A keyword's value as the command line would give it.
std::string value_text(const option_row &row, const py::handle &value)
{
    // Must come before the int test: Python's bool is a subclass of int, and True would otherwise
    // go to the parser as the text "True".
    if (py::isinstance<py::bool_>(value))
        throw py::type_error(keyword_of(row) + " takes " + needs_text(row) + ", not True or False");
    if (py::isinstance<py::float_>(value))
        return py::repr(value).cast<std::string>();
    if (py::isinstance<py::str>(value) || py::isinstance<py::int_>(value))
        return py::str(value).cast<std::string>();
    // Path objects such as pathlib.Path are taken where the option holds text. For a number or a
    // choice they fall through to the TypeError below.
    if (row.kind == option_kind::text && py::hasattr(value, "__fspath__"))
        return py::module_::import("os").attr("fspath")(value).cast<std::string>();
    throw py::type_error(keyword_of(row) + " takes " + needs_text(row) + ", not " +
                         py::str(value.get_type().attr("__name__")).cast<std::string>());
}

// The command line, after the tool's name, that the keywords stand for.
std::vector<std::string> arguments_of(python_call c, const py::kwargs &keywords)
{
    // A scratch request that gives the table something to point into. Nothing is parsed into it;
    // its field addresses serve below to tell which flags share a field. It must outlive the
    // table.
    assets_request request;
    const std::vector<option_row> table = option_table(request);
    std::vector<std::string> args;
    for (const auto &item : keywords) {
        const std::string key = py::str(item.first).cast<std::string>();
        const auto row = std::find_if(table.begin(), table.end(), [&](const option_row &r) { return keyword_of(r) == key; });
        // Asked before takes(), which would also refuse the model but with the plain "unexpected
        // keyword" message instead of the reason.
        if (c == python_call::write && row != table.end() && row->name == std::string(model_option))
            throw py::value_error(key + ": the module reads no model (a model's import runs in a process of the tool's own): "
                                        "run " + std::string(tool_name) + " " + model_option);
        if (row == table.end() || !takes(*row, c))
            throw py::type_error(std::string(call_name(c)) + "() got an unexpected keyword argument '" + key + "'");
        // None stands for an option not given, so its default holds. The name has been checked by
        // now, so a misspelt keyword is refused even when its value is None.
        if (item.second.is_none())
            continue;
        if (row->kind == option_kind::flag) {
            if (!py::isinstance<py::bool_>(item.second))
                throw py::type_error(key + " takes True or False");
            // The row that sets the field to the value asked (--rle for rle=True, --verbatim for rle=False).
            const bool wanted = item.second.cast<bool>();
            // Rows that share a field are found by comparing pointers, whichever of their names
            // was used. When no row sets the wanted value nothing is added, and the field keeps
            // its default.
            for (const option_row &r : table)
                if (r.kind == option_kind::flag && r.field == row->field && r.sets == wanted)
                    args.push_back(r.name);
            continue;
        }
        args.push_back(row->name);
        args.push_back(value_text(*row, item.second));
    }
    return args;
}

// The tool's request for the keywords; the tool's refusal as a ValueError in its words.
assets_request request_of(python_call c, const py::kwargs &keywords, const std::string *folder = nullptr)
{
    // The parser expects a whole command line, so the tool's name fills the place of argv[0]. The
    // folder goes last, as a bare argument.
    std::vector<std::string> all = {tool_name};
    const std::vector<std::string> args = arguments_of(c, keywords);
    all.insert(all.end(), args.begin(), args.end());
    if (folder) {
        // A folder that looks like an option is a folder all the same.
        if (!folder->empty() && (*folder)[0] == '-')
            all.push_back("./" + *folder);
        else
            all.push_back(*folder);
    }
    // The pointers lead into the strings of all, so they are gathered once it is complete: a later
    // push_back could move the strings and leave them dangling.
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    try {
        // A run must name an output, and caustic_frames and surface have none to name, so they
        // parse as a preview.
        return parse_command_line(static_cast<int>(argv.size()), argv.data(),
                                  c == python_call::write ? request_use::run : request_use::preview);
    } catch (const tool_error &e) {
        throw py::value_error(e.message);
    }
}

void warn(const std::vector<std::string> &warnings)
{
    // A nonzero answer means that a Python filter turned the warning into an exception, which is
    // already set and only needs throwing. The remaining warnings are then not given. Needs the
    // GIL.
    for (const std::string &w : warnings)
        if (PyErr_WarnEx(PyExc_UserWarning, w.c_str(), 2) != 0)
            throw py::error_already_set();
}

// The frames for a request, made with the GIL released. progress(done, total) is called with the GIL
// after each frame; a false answer or an exception stops the frames, and Ctrl-C stops them too.
struct stopped_by_python {};

// Carries a stop from the frames' threads back to the calling one. on_frame keeps the first Python
// error in the members and throws the plain stopped_by_python through the maker; the caller
// catches that, takes the GIL back and calls raise_stop to raise the kept error. The maker's code
// thus never carries a Python exception.
class python_progress {
public:
    python_progress(py::object progress, int total) : progress_(std::move(progress)), total_(total) {}

    // From any of the frames' threads.
    void on_frame(int done)
    {
        // Held for the whole call, since the error members are read and written below and the
        // callback is Python code.
        py::gil_scoped_acquire hold;
        // Python runs signal handlers on its main thread alone; on another thread this check
        // returns 0 and does nothing.
        if (!error_type_ && PyErr_CheckSignals() != 0)
            keep_error();
        if (!error_type_ && !progress_.is_none()) {
            try {
                const py::object answer = progress_(done, total_);
                // A callback without a return statement answers None, which means go on.
                if (!answer.is_none() && !answer.cast<bool>()) {
                    PyErr_SetString(cancelled_type().ptr(), "stopped by the progress callback");
                    keep_error();
                }
            } catch (py::error_already_set &e) {
                // Puts the caught exception back as the thread's current error, which is where
                // keep_error takes it from.
                e.restore();
                keep_error();
            }
        }
        // Also reached by frames that finish after the stop: they skip the callback and throw as
        // well, so each thread ends at its next report.
        if (error_type_)
            throw stopped_by_python{};
    }

    // With the GIL: raises what stopped the frames.
    [[noreturn]] void raise_stop()
    {
        // PyErr_Restore takes over the references, hence release(). The members are empty
        // afterwards, so this is called once, after a stop.
        PyErr_Restore(error_type_.release().ptr(), error_value_.release().ptr(), error_trace_.release().ptr());
        throw py::error_already_set();
    }

    // Empty until the module's init stores the exception type here, which has to happen before a
    // callback can ask for a stop.
    static py::object &cancelled_type()
    {
        static py::object type;
        return type;
    }

private:
    // Python's current error belongs to one thread, so it is moved into the members for the
    // calling thread to raise. PyErr_Fetch clears it and hands over owned references, which is why
    // they are stolen and not borrowed.
    void keep_error()
    {
        PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
        PyErr_Fetch(&type, &value, &trace);
        error_type_ = py::reinterpret_steal<py::object>(type);
        error_value_ = py::reinterpret_steal<py::object>(value);
        error_trace_ = py::reinterpret_steal<py::object>(trace);
    }

    py::object progress_;
    int total_;
    // A set error_type_ is the sign that the frames are stopped. The three are touched with the
    // GIL held.
    py::object error_type_, error_value_, error_trace_;
};

// Makes the frames without the GIL and turns both ways of ending early into Python exceptions once
// it is held again. watch lives outside the try blocks because the report's callback refers to it
// and raise_stop needs it afterwards.
std::vector<caustic_frame> frames_of(const caustic_options &o, const py::object &progress)
{
    python_progress watch(progress, o.frames);
    std::vector<caustic_frame> frames;
    bool stopped = false;
    try {
        // Without this, a frame thread waiting for the GIL in on_frame could never get it while
        // this thread holds it and waits for the frames.
        py::gil_scoped_release free;
        caustic_report report;
        report.on_frame = [&watch](int done) { watch.on_frame(done); };
        try {
            frames = make_caustic_frames(o, &report);
        } catch (const stopped_by_python &) {
            stopped = true;
        }
    } catch (const shallow_floor &e) {
        throw py::value_error(shallow_floor_words(o, e.trough));
    }
    // The stop is only noted inside the block above, because raise_stop needs the GIL, which comes
    // back when that block ends.
    if (stopped)
        watch.raise_stop();
    return frames;
}

// The keywords without the module's own (progress), which are no options.
struct call_keywords {
    py::kwargs options;
    py::object progress = py::none();
};

// The option table has no row for progress, so left in place it would be refused as an unexpected
// keyword.
call_keywords split_keywords(const py::kwargs &keywords)
{
    call_keywords out;
    for (const auto &item : keywords) {
        if (py::str(item.first).cast<std::string>() == "progress")
            out.progress = py::reinterpret_borrow<py::object>(item.second);
        else
            out.options[item.first] = item.second;
    }
    return out;
}

// The part that caustic_frames and surface share. The warnings come before the frames, so one that
// a filter turns into an error costs no rendering. options is handed back as the frames were made
// with it, for the callers to size their arrays.
std::vector<caustic_frame> frames_for(python_call c, const py::kwargs &keywords, caustic_options &options)
{
    const call_keywords k = split_keywords(keywords);
    const assets_request r = request_of(c, k.options);
    warn(r.warnings);
    warn(frame_warnings(r.caustics));
    options = r.caustics;
    // Asks for the data the caller will copy out: the light for caustic_frames, the height and
    // normals for surface.
    options.keep_light = c == python_call::frames;
    options.keep_surface = c == python_call::surface;
    return frames_of(options, k.progress);
}

py::array_t<float> caustic_frames(const py::kwargs &keywords)
{
    caustic_options o;
    const std::vector<caustic_frame> frames = frames_for(python_call::frames, keywords, o);
    // With 32 frames of 256 texels a side and rgb the shape is (32, 256, 256, 3), and each frame
    // fills 256 * 256 * 3 = 196608 floats.
    std::vector<ssize_t> shape = {o.frames, o.size, o.size};
    if (o.rgb)
        shape.push_back(3);
    py::array_t<float> light(shape);
    float *to = light.mutable_data();
    // Each copy starts where the last one ended, which fits the array's row-major order. It relies
    // on a frame's light holding exactly one frame's share of the shape, as nothing here checks
    // the length.
    for (const caustic_frame &f : frames)
        to = std::copy(f.light.begin(), f.light.end(), to);
    return light;
}

py::tuple surface(const py::kwargs &keywords)
{
    caustic_options o;
    const std::vector<caustic_frame> frames = frames_for(python_call::surface, keywords, o);
    py::array_t<float> height({o.frames, o.size, o.size}), normals({o.frames, o.size, o.size, 3});
    float *h = height.mutable_data(), *n = normals.mutable_data();
    // Two write positions run side by side: h moves on by a whole frame, n by three floats a
    // texel, giving x, y, z together as the last axis wants.
    for (const caustic_frame &f : frames) {
        h = std::copy(f.height.begin(), f.height.end(), h);
        for (size_t k = 0; k < f.height.size(); k++) {
            double v[3];
            // The direction of y comes from a default output_options and not from the call, as
            // surface takes no option of the files' form.
            normal_at(f, k, output_options{}.normals_y, v);
            for (double c : v)
                *n++ = static_cast<float>(c);
        }
    }
    return py::make_tuple(height, normals);
}

// One run at a time writes in a process (the staging keeps one run to take back).
std::mutex write_lock;

// What the tool would print for a run, kept to be said in Python's terms once the run is over.
struct heard_messages {
    // Held while a message is added, as reports may come from several threads. The lines are read
    // without it once the listener is gone.
    std::mutex lock;
    std::vector<std::pair<report_kind, std::string>> lines;
};

// Does what the tool does for the same command line. The run goes on without the GIL and leaves
// its outcome in plain C++ variables; messages, a stop and failures are turned into Python's terms
// after the GIL is back.
py::list write_files(const py::object &folder, const py::kwargs &keywords)
{
    const call_keywords k = split_keywords(keywords);
    std::string dir;
    if (!folder.is_none())
        dir = py::module_::import("os").attr("fspath")(folder).cast<std::string>();
    // Parsed before the write lock is taken, so a refused value is reported without waiting for
    // another run.
    const assets_request r = request_of(python_call::write, k.options, folder.is_none() ? nullptr : &dir);
    python_progress watch(k.progress, r.caustics.frames);
    heard_messages heard;
    bool stopped = false;
    std::string usage, failed;
    bool no_memory = false;
    {
        // The GIL is let go before waiting for write_lock. The other way round, a waiting call
        // would hold the GIL that the running one needs for its progress callback, and neither
        // could go on. At the block's end the lock is released first, then the GIL is taken again.
        py::gil_scoped_release free;
        const std::lock_guard<std::mutex> one(write_lock);
        // The listener refers to the local heard, so it has to be removed before this function
        // returns. The handlers around the run catch its failures so that the removal below is
        // still reached.
        listen_to_reports([&heard](report_kind kind, const std::string &message) {
            // Progress reaches Python through the callback, so these lines are dropped and not
            // returned as results.
            if (kind == report_kind::progress)
                return;
            const std::lock_guard<std::mutex> hold(heard.lock);
            heard.lines.emplace_back(kind, message);
        });
        run_host host;
        host.on_frame = [&watch](int done, int) { watch.on_frame(done); };
        // stopped_by_python and tool_error do not derive from std::exception and need handlers of
        // their own. std::bad_alloc does, so it must stand before the general handler to be told
        // apart.
        try {
            run_assets(r, &host);
        } catch (const stopped_by_python &) {
            stopped = true;
        } catch (const tool_error &e) {
            usage = e.message;
        } catch (const std::bad_alloc &) {
            no_memory = true;
        } catch (const std::exception &e) {
            failed = e.what();
        }
        listen_to_reports(nullptr);
    }
    // Gone through before the outcome is looked at, so the warnings and notes of a failed run are
    // heard too.
    py::list wrote;
    for (const auto &[kind, message] : heard.lines) {
        if (kind == report_kind::result)
            wrote.append(message);
        else if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0)
            throw py::error_already_set();
    }
    if (stopped)
        watch.raise_stop();
    if (!usage.empty())
        throw py::value_error(usage);
    // pybind11 turns std::bad_alloc into MemoryError and the std::runtime_error below into
    // RuntimeError.
    if (no_memory)
        throw std::bad_alloc();
    if (!failed.empty())
        throw std::runtime_error(failed);
    return wrote;
}

// The presets as keywords: {"calm pool": {"wind_speed": 1.5, "depth": 1.2}, ...}.
py::dict presets_of()
{
    assets_request request;
    const std::vector<option_row> table = option_table(request);
    py::dict out;
    for (const caustic_preset &p : caustic_presets()) {
        py::dict keywords;
        for (const auto &[name, value] : p.options) {
            const auto row = std::find_if(table.begin(), table.end(), [&](const option_row &r) { return name == r.name; });
            // Presets are read while the module is being imported, so a preset name that matches
            // no row makes the import fail at once.
            if (row == table.end())
                throw std::logic_error("preset " + p.name + " names no option " + name);
            const py::str key(keyword_of(*row));
            // The row's kind decides the Python type: "6" for the real --wind-speed becomes 6.0,
            // and --rgb becomes True whatever its text.
            if (row->kind == option_kind::flag)
                keywords[key] = py::bool_(true);
            else if (row->kind == option_kind::whole)
                keywords[key] = py::int_(std::stoll(value));
            else if (row->kind == option_kind::real)
                keywords[key] = py::float_(std::stod(value));
            else
                keywords[key] = py::str(value);
        }
        out[py::str(p.name)] = keywords;
    }
    return out;
}

// The options a call takes, for its help: keyword, the tool's help with its default and range.
std::string options_help(python_call c)
{
    assets_request request;
    std::string out;
    // A fresh request holds the defaults, so the help shows the values a call gets when it names
    // no option.
    for (const option_row &row : option_table(request)) {
        if (!takes(row, c))
            continue;
        std::string help = option_help(row);
        // The replacement begins with a line break itself, so the search goes on one place
        // further; starting at the same place would find it again without end.
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.replace(at, 1, "\n      ");
        out += "  " + keyword_of(row) + (row.kind == option_kind::flag ? "=True" : "=" + std::string(row.value_name)) + "\n      " +
               help + "\n";
    }
    return out;
}

} // namespace
} // namespace shimmerpool

// Runs at import. The option lists in the help texts are made from the table here, so a new row
// appears in them by itself if takes() lets the call have it.
PYBIND11_MODULE(shimmerpool, m)
{
    using namespace shimmerpool;
    static const std::string frames_doc =
        "caustic_frames(*, progress=None, **options) -> numpy.ndarray\n\n"
        "The loop's caustic light on the floor, as " + std::string(tool_name) + " writes it with --exr: float32 of\n"
        "shape (frames, size, size), or (frames, size, size, 3) with rgb=True, row 0 first, in units of the\n"
        "sun's light on a surface facing it (mean 1 with light='normalised').\n\n"
        "progress(done, total) is called after each frame; a false answer raises shimmerpool.Cancelled.\n"
        "A value the tool refuses raises ValueError in its words; its warnings are Python warnings.\n\n"
        "Options (the tool's long options, with _ for -):\n" + options_help(python_call::frames);
    static const std::string surface_doc =
        "surface(*, progress=None, **options) -> (height, normals)\n\n"
        "The water surface of the same sea as caustic_frames: its height in metres above the mean surface,\n"
        "float32 (frames, size, size), and its unit normals, float32 (frames, size, size, 3): x along the\n"
        "rows, y up the image, z up out of the water.\n\n"
        "Options as caustic_frames takes them:\n" + options_help(python_call::surface);
    // Holds for the definitions made while doc is alive, so it stands before the first m.def. The
    // help texts open with signatures of their own.
    py::options doc;
    doc.disable_function_signatures();
    m.doc() = "Physically modelled, tileable, looping caustics: shimmerpool-assets' caustic maker in Python.";
    // Stored before the functions are defined, so a stop has its type from the first call on.
    python_progress::cancelled_type() = py::reinterpret_borrow<py::object>(
        PyErr_NewExceptionWithDoc("shimmerpool.Cancelled", "The progress callback asked the frames to stop.", nullptr, nullptr));
    // The same object that on_frame raises, so "except shimmerpool.Cancelled" catches it.
    m.attr("Cancelled") = python_progress::cancelled_type();
    m.def("caustic_frames", &caustic_frames, frames_doc.c_str());
    m.def("surface", &surface, surface_doc.c_str());
    static const std::string write_doc =
        "write(folder=None, *, progress=None, **options) -> list of str\n\n"
        "Writes the files " + std::string(tool_name) + " writes for the same command line, through the same\n"
        "staged writes (all of them in place, or none): folder is its DIR (the input set), None for only\n"
        "the outputs png=, sheet=, exr=, height= and normals= name. Returns the lines the tool says of what\n"
        "it wrote; its warnings and notes are Python warnings. A value the tool refuses raises ValueError, a\n"
        "file that cannot be written RuntimeError, both in the tool's words. A model (the tool's --mesh) is\n"
        "the tool's alone: its import runs in a process of the tool's own.\n\n"
        "Options:\n" + options_help(python_call::write);
    m.attr("presets") = presets_of();
    // folder may be given by place or by name and defaults to None; the other keywords are
    // gathered for write_files to check.
    m.def("write", &write_files, py::arg("folder") = py::none(), write_doc.c_str());
}

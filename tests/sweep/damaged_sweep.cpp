// Damaged copies of the program's inputs through the real program on Xvfb, each run classified:
// ran (first frame, then Escape ends it with 0), message (status 1 with one of its messages),
// sanitizer report, signal, hang, other status, and beside those slow start and memory.
//
//   damaged_sweep PROGRAM INPUTS COPIES [JOBS]   N damaged copies of each of simple1.ase, caust00.bw, tile.rgb
//   damaged_sweep --time PROGRAM DIR...          start to first frame (or to the end) of each folder, one core
#include "tests/sgi_bomb.h"
#include "tests/x11/x_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

namespace {

// The text find_window looks for in run_once; a run whose window is not found under it can never
// be classed as ran.
const char *title = "render ASE underwater ";
// Bounds the wait for a first frame or an early exit in run_once; a run that passes it is killed
// and classed as a hang.
const double hang_seconds = 60;
const double slow_seconds = 1;             // beyond the undamaged start
const long memory_kib = 1000000;           // peak resident set above 1 GB counts as memory
const size_t largest_file = 10u << 20;     // damaged copies stay within 10 MB
// The order matters: worker picks the input by case number modulo 3 and treats index 0 as the ASE
// text, index 1 as an image of one channel and index 2 as an image of three.
const char *inputs[] = {"simple1.ase", "caust00.bw", "tile.rgb"};

// In a forked worker this ends that worker alone; sweep then sees its status 1 and fails in turn,
// so no tally is made from partial results.
[[noreturn]] void fail(const std::string &why)
{
    fprintf(stderr, "damaged_sweep: %s\n", why.c_str());
    exit(1);
}

// A file that cannot be opened comes back as an empty vector, the same as an empty file.
bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const bytes &b)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    // A failed open also leaves the stream in error, so this one check covers the open as well as
    // the write.
    if (!out)
        fail("cannot write " + path);
}

// ---- mutations -------------------------------------------------------------------------------

using rng = std::mt19937_64;
// The result lies in 0 to n - 1. For n = 0 it is 0 and nothing is drawn, so callers that index
// with it must rule out an empty container themselves.
size_t below(rng &r, size_t n) { return n ? static_cast<size_t>(r() % n) : 0; }

// Stores v with its high byte first, the byte order of SGI headers. A field that does not fit
// whole is left alone, so short files are never grown or overrun.
void put16(bytes &b, size_t at, unsigned v)
{
    if (at + 1 < b.size()) {
        b[at] = static_cast<unsigned char>(v >> 8);
        b[at + 1] = static_cast<unsigned char>(v);
    }
}

void put32(bytes &b, size_t at, uint32_t v)
{
    // Unlike put16, this writes as many of the four bytes as the file still has. 0x7FFFFFFF goes
    // in as 7F FF FF FF.
    for (int k = 0; k < 4 && at + k < b.size(); k++)
        b[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

void flip_bits(bytes &b, rng &r)
{
    // One to eight flips. Two may hit the same bit and cancel, so a copy can occasionally come out
    // undamaged.
    const size_t n = 1 + below(r, 8);
    // Half the time in the header and tables, where one bit changes the most.
    const size_t span = (r() & 1) ? std::min<size_t>(b.size(), 4096) : b.size();
    // The span test stops an empty file here: below would return 0 for it, and b[0] does not
    // exist.
    for (size_t k = 0; k < n && span; k++)
        b[below(r, span)] ^= static_cast<unsigned char>(1u << below(r, 8));
}

// The new length is at most size - 1, so a file with content always loses at least its last byte.
void truncate(bytes &b, rng &r) { b.resize(below(r, b.size())); }

void scribble(bytes &b, rng &r)
{
    // Overwrites a run of 1 to 4096 bytes with random ones. The start lies inside the file and the
    // loop stops at its end, so the length stays as it was.
    const size_t from = below(r, b.size()), n = 1 + below(r, 4096);
    for (size_t k = from; k < from + n && k < b.size(); k++)
        b[k] = static_cast<unsigned char>(r());
}

// Half the draws come from a list of small values, powers of two and their neighbours, the other
// half from the whole 16-bit range.
unsigned lie16(rng &r)
{
    const unsigned picks[] = {0, 1, 2, 3, 4, 255, 256, 257, 4096, 16384, 26755, 32768, 65535};
    return (r() & 1) ? picks[below(r, sizeof picks / sizeof picks[0])] : static_cast<unsigned>(r() & 0xFFFF);
}

void sgi_size_lie(bytes &b, rng &r)
{
    // The offsets are those of the big-endian 16-bit size fields in the SGI header. The pixel data
    // and row tables stay as they were, so the header no longer agrees with them.
    switch (below(r, 5)) {
    case 0: put16(b, 6, lie16(r)); break;                       // width
    case 1: put16(b, 8, lie16(r)); break;                       // height
    case 2: put16(b, 10, lie16(r)); break;                      // channels
    case 3: put16(b, 6, lie16(r)); put16(b, 8, lie16(r)); break;
    default:                                                    // the other storage kind
        // Byte 2 holds the storage kind. A run-length file (1) becomes 0, 2 or 4, of which only 0,
        // verbatim, is a kind the format knows; anything else becomes 1, so that its pixels are
        // read as row tables.
        if (b.size() > 2)
            b[2] = b[2] == 1 ? static_cast<unsigned char>(below(r, 3) * 2) : 1;
        if (r() & 1)
            put16(b, 8, lie16(r));
    }
}

void sgi_table_lie(bytes &b, rng &r)
{
    const size_t n = 1 + below(r, 64);
    // A run-length SGI file has its tables right after the 512-byte header: a 4-byte start and a
    // 4-byte length per row and channel. For 256 rows and 3 channels they end at 512 + 6144 =
    // 6656, or at the end of a shorter file.
    const size_t tables = std::min<size_t>(b.size(), 512 + 8 * 256 * 3);
    const uint32_t picks[] = {0, 1, 511, 512, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, static_cast<uint32_t>(b.size())};
    // Each round overwrites one aligned table entry, 1536 of them in a full table. The values are
    // either edges, such as the header's end at 512 and the file's own size, or any 32 bits. A
    // file with nothing past its header is left alone.
    for (size_t k = 0; k < n && tables > 512; k++)
        put32(b, 512 + 4 * below(r, (tables - 512) / 4),
              (r() & 1) ? picks[below(r, sizeof picks / sizeof picks[0])] : static_cast<uint32_t>(r()));
}

// Consistent tables that all name one short row, claiming a size of their own: a few hundred KB at most.
void sgi_bomb(bytes &b, rng &r, unsigned channels)
{
    const unsigned sides[] = {1, 255, 4095, 4096, 4097, 8192, 16384, 36864, 46340, 65535};
    // Width and height are drawn separately, each half the time from the list and otherwise
    // anywhere in 1 to 65535.
    const unsigned width = (r() & 1) ? sides[below(r, 10)] : 1 + static_cast<unsigned>(below(r, 65535));
    unsigned height = (r() & 1) ? sides[below(r, 10)] : 1 + static_cast<unsigned>(below(r, 65535));
    // One time in four the channel count given by the caller is dropped for one of 0 to 4, so
    // counts that do not suit the input occur too, zero among them.
    if ((r() & 3) == 0)
        channels = static_cast<unsigned>(below(r, 5));
    while (static_cast<size_t>(height) * channels * 8 > largest_file)
        height /= 2;
    // Replaces the content whole: nothing of the original image is left, and only the channel
    // count passed in ties it to the input.
    b = sgi_rle_bomb(width, height, channels);
}

// One copy in seven becomes a bomb; the others get one of six kinds of damage, the last of which
// combines a false size with a cut. channels matters only to the bomb.
void sgi_mutation(bytes &b, rng &r, unsigned channels)
{
    if (below(r, 7) == 0)
        return sgi_bomb(b, r, channels);
    switch (below(r, 6)) {
    case 0: flip_bits(b, r); break;
    case 1: truncate(b, r); break;
    case 2: sgi_size_lie(b, r); break;
    case 3: sgi_table_lie(b, r); break;
    case 4: scribble(b, r); break;
    default: sgi_size_lie(b, r); truncate(b, r);
    }
}

// Lines of the text, each with its line end.
std::vector<std::string> lines_of(const bytes &b)
{
    std::vector<std::string> lines;
    std::string line;
    for (unsigned char c : b) {
        line += static_cast<char>(c);
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        }
    }
    // A last line without a line end is kept as it is, so joined(lines_of(b)) gives back exactly
    // the bytes of b.
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// Adds no line ends, since each line from lines_of carries its own; a lie or a repeated line must
// bring one too.
bytes joined(const std::vector<std::string> &lines)
{
    bytes b;
    for (const std::string &l : lines)
        b.insert(b.end(), l.begin(), l.end());
    return b;
}

std::string number_lie(rng &r)
{
    // Values at and beyond the ends of a 32-bit int, and other spellings of numbers: hexadecimal,
    // octal, an exponent, a fraction, a letter. 536870912 is 2^29, so multiplying it by 8 gives
    // 2^32, which wraps to 0 in 32 bits.
    const char *picks[] = {"0", "-1", "2147483647", "-2147483648", "2000000000", "0x7fffffff", "536870912",
                           "99999999999", "017777777777", "1e9", "x", "", "3.5"};
    return (r() & 1) ? picks[below(r, sizeof picks / sizeof picks[0])] : std::to_string(static_cast<int32_t>(r()));
}

// Shared by ase_number_lie, which finds lines by these words, and ase_repeat_counts, which writes
// new lines with them and draws its index from 0 to 2.
const char *count_keywords[] = {"*MESH_NUMVERTEX", "*MESH_NUMFACES", "*MESH_NUMCVERTEX"};

// Lines of the given keywords get one of their numbers replaced by a lie.
void ase_number_lie(std::vector<std::string> &lines, rng &r, bool counts_only)
{
    // The blank after the first two ends the keyword: without it "*MESH_VERTEX" would also match
    // the *MESH_VERTEXNORMAL lines, which have an entry of their own.
    const char *record_keywords[] = {"*MESH_VERTEX ", "*MESH_FACE ", "*MESH_CFACE", "*MESH_VERTCOL", "*MESH_VERTEXNORMAL",
                                     "*MESH_FACENORMAL"};
    std::vector<size_t> at;
    for (size_t k = 0; k < lines.size(); k++) {
        bool hit = false;
        for (const char *w : count_keywords)
            hit = hit || lines[k].find(w) != std::string::npos;
        if (!counts_only)
            for (const char *w : record_keywords)
                hit = hit || lines[k].find(w) != std::string::npos;
        if (hit)
            at.push_back(k);
    }
    // Up to 3 lies when only counts are touched, up to 20 when the records are included. Lines are
    // drawn with repetition, so one line may be changed twice.
    const size_t n = 1 + below(r, counts_only ? 3 : 20);
    for (size_t k = 0; k < n && !at.empty(); k++) {
        std::string &line = lines[at[below(r, at.size())]];
        // The numbers of the line: runs of digits and signs after the keyword.
        std::vector<std::pair<size_t, size_t>> numbers;
        // The search starts at the first blank, so digits in a keyword do not count. In
        // "*MESH_NUMFACES 12" the blank is at 14, s is 15 and e is 17, which gives the pair {15,
        // 2}. A line without a blank has no numbers.
        for (size_t i = line.find(' '); i != std::string::npos && i < line.size();) {
            const size_t s = line.find_first_of("-0123456789", i);
            if (s == std::string::npos)
                break;
            // A run has to begin with a digit or a minus but may go on with hex letters, x and
            // points, so 1.5 or an earlier lie such as 0x7fffffff is replaced whole. When the run
            // reaches the end, e is npos and ends the loop.
            const size_t e = line.find_first_not_of("-0123456789.xabcdefABCDEF", s);
            numbers.push_back({s, (e == std::string::npos ? line.size() : e) - s});
            i = e;
        }
        // Happens on a line whose only number has already been replaced by a letter; the round is
        // then spent without a change.
        if (numbers.empty())
            continue;
        // On a count line the first number is the count; on a record line any index or coordinate
        // may be hit.
        const auto [s, len] = numbers[counts_only ? 0 : below(r, numbers.size())];
        line.replace(s, len, number_lie(r));
    }
}

// Count lines said again and again: the start-up cost of each one shows.
void ase_repeat_counts(std::vector<std::string> &lines, rng &r)
{
    const std::string line = std::string(count_keywords[below(r, 3)]) + " " + number_lie(r) + "\n";
    // Half the time at most 100 copies, otherwise any number that fits in 10 MB. "*MESH_NUMFACES
    // 0" with its line end is 17 bytes, which allows up to 616808 copies. The second draw may also
    // be 0.
    const size_t copies = (r() & 1) ? 1 + below(r, 100) : below(r, largest_file / line.size());
    // The + 1 lets the block go after the last line as well, and gives a valid position when there
    // are no lines.
    const size_t at = below(r, lines.size() + 1);
    lines.insert(lines.begin() + static_cast<long>(at), copies, line);
}

void ase_shuffle_lines(std::vector<std::string> &lines, rng &r)
{
    const size_t n = 1 + below(r, 50);
    // Erasing can use up a short file, so emptiness is tested each round, and both positions are
    // drawn anew because the length changes.
    for (size_t k = 0; k < n && !lines.empty(); k++) {
        const size_t a = below(r, lines.size()), b = below(r, lines.size());
        switch (below(r, 3)) {
        case 0: std::swap(lines[a], lines[b]); break;
        case 1: lines.erase(lines.begin() + static_cast<long>(a)); break;
        // Copies line b in front of line a. Passing an element of the same vector is allowed:
        // insert has to cope with its argument being moved by the insertion.
        default: lines.insert(lines.begin() + static_cast<long>(a), lines[b]);
        }
    }
}

// What stands in the input's place when it is not a file of bytes: a FIFO, a device, a folder.
const char *const specials[] = {"fifo", "/dev/zero", "/dev/urandom", "folder"};

// Damages b, or sets special and leaves b untouched. When special is set, folder_with puts that
// object in the input's place and does not write b.
void ase_mutation(bytes &b, rng &r, std::string &special)
{
    if (below(r, 25) == 0) {
        special = specials[below(r, 4)];
        return;
    }
    const size_t kind = below(r, 7);
    if (kind == 0)
        return flip_bits(b, r);
    if (kind == 1)
        return truncate(b, r);
    if (kind == 2)
        return scribble(b, r);
    // Kinds 3 to 6 work on whole lines, so the text stays mostly parseable and the damage gets
    // past the first keywords, unlike the byte-level kinds above.
    std::vector<std::string> lines = lines_of(b);
    if (kind == 3)
        ase_number_lie(lines, r, true);
    else if (kind == 4)
        ase_number_lie(lines, r, false);
    else if (kind == 5)
        ase_repeat_counts(lines, r);
    else
        ase_shuffle_lines(lines, r);
    b = joined(lines);
    // Repeated lines come on top of the original text and can pass the limit; the cut may fall in
    // the middle of a line.
    if (b.size() > largest_file)
        b.resize(largest_file);
}

// ---- runs ------------------------------------------------------------------------------------

struct outcome {
    std::string kind;  // ran, message, sanitizer, signal, hang, status N
    double start = 0;  // seconds to the first frame, or to the end
    // Highest value read while the run was polled, in KiB; 0 when the process ended before the
    // first reading.
    long peak_kib = 0;
};

// VmHWM is the kernel's own high-water mark of resident memory, so a peak between two polls still
// shows in the next reading. atol skips the blanks before the number and stops at the unit.
long peak_kib(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return atol(line.c_str() + 6);
    // Reached when the process is gone or its status has no such line; the callers keep a maximum,
    // so 0 changes nothing.
    return 0;
}

// One non-zero byte is enough. A window that stays wholly black counts as not drawn, and run_once
// waits on until the hang limit.
bool drawn(const picture &p)
{
    return std::any_of(p.rgb.begin(), p.rgb.end(), [](unsigned char v) { return v != 0; });
}

// Status 1 by itself does not prove that the program refused the input on purpose; one of these
// texts must be on stdout or stderr as well.
bool has_message(const program_run &run)
{
    const char *messages[] = {"could not load image file\n", "File not there or something ;|\n",
                              "Sorry. only have support for a single mesh\n", "() function\n", "Out of memory!\n"};
    for (const char *m : messages)
        if (run.out.find(m) != std::string::npos || run.err.find(m) != std::string::npos)
            return true;
    return false;
}

outcome run_once(const x_server &server, const std::string &program, const std::string &dir)
{
    outcome o;
    const double t0 = seconds_now();
    program_run run = start_program(server, program, {}, dir);
    // Count lines by the hundred thousand would otherwise wait on the pipe between two polls.
    fcntl(run.out_fd, F_SETPIPE_SZ, 1 << 20);
    // Each poll reads the memory first, looks for the window until it is found, and then grabs it
    // until something is drawn. An exit also settles the wait, which is how refused inputs end it
    // early.
    const bool settled = wait_until(run, hang_seconds, [&] {
        o.peak_kib = std::max(o.peak_kib, run.exited ? 0 : peak_kib(run.pid));
        if (!run.window)
            run.window = find_window(server, title);
        return run.exited || (run.window && drawn(grab(server, run.window)));
    });
    o.start = seconds_now() - t0;
    if (!settled) {
        kill_program(run);
        o.kind = "hang";
        return o;
    }
    if (!run.exited) {
        // A few more frames, then Escape ends it.
        wait_until(run, 0.5, [&] {
            o.peak_kib = std::max(o.peak_kib, peak_kib(run.pid));
            return run.exited;
        });
        if (!run.exited)
            xdotool(server, "key --window " + std::to_string(run.window) + " Escape");
        // A program that drew its frame but does not end within 20 seconds of Escape is a hang
        // too, though its start time is kept.
        if (!wait_exit(run, 20)) {
            o.kind = "hang";
            return o;
        }
    }
    // Tested before the exit status, because a sanitizer may end the program by a signal or with a
    // status of its own, and undefined-behaviour reports ("runtime error") can appear in a run
    // that goes on to exit with 0.
    const bool report = run.err.find("Sanitizer") != std::string::npos || run.err.find("runtime error") != std::string::npos;
    if (report)
        o.kind = "sanitizer";
    else if (WIFSIGNALED(run.status))
        o.kind = "signal";
    else if (WEXITSTATUS(run.status) == 0 && run.window)
        o.kind = "ran";
    else if (WEXITSTATUS(run.status) == 1 && has_message(run))
        o.kind = "message";
    else
        o.kind = "status " + std::to_string(WEXITSTATUS(run.status));
    // Only the first 4000 bytes of stderr are shown, enough for the head of a report without
    // flooding the sweep's output.
    if (o.kind != "ran" && o.kind != "message") {
        fprintf(stderr, "--- %s: %s\n%s\n", dir.c_str(), o.kind.c_str(), run.err.substr(0, 4000).c_str());
    }
    return o;
}

// Pins this process (and the programs it starts) to the index-th processor it may use.
void one_core(int index)
{
    cpu_set_t allowed;
    // If the allowed set cannot be read the process stays unpinned; the runs still work, only
    // their times are noisier.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    const int n = CPU_COUNT(&allowed);
    // Counts down over the allowed processors only. With 2, 3 and 6 allowed, index 4 gives 4 % 3 =
    // 1, so 2 is passed over and 3 is taken. More workers than processors share them in turn.
    int want = index % n;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        if (want-- == 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
            return;
        }
    }
}

// A folder holding the undamaged inputs, but for file, which is written from content.
std::string folder_with(const std::string &root, const std::string &name, const std::string &originals,
                        const std::string &file, const bytes &content, const std::string &special = "")
{
    const std::string dir = root + "/" + name;
    // Clears the previous case. remove_all deletes symbolic links without following them, so the
    // originals stay.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto &entry : fs::directory_iterator(originals)) {
        const std::string n = entry.path().filename().string();
        // The damaged name must not be linked: write_file would open the link and overwrite the
        // original input through it. The targets are absolute because a relative one would be
        // resolved from inside dir.
        if (n != file)
            fs::create_symlink(fs::absolute(entry.path()), dir + "/" + n);
    }
    // The two words create something new in the folder; any other non-empty special is taken as a
    // path and linked to. An empty file name makes a folder of links only.
    if (special == "fifo")
        mkfifo((dir + "/" + file).c_str(), 0644);
    else if (special == "folder")
        fs::create_directory(dir + "/" + file);
    else if (!special.empty())
        fs::create_symlink(special, dir + "/" + file);
    else if (!file.empty())
        write_file(dir + "/" + file, content);
    return dir;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // Of three times this is the second; for an even number it is the upper of the two in the
    // middle.
    return v.empty() ? 0 : v[v.size() / 2];
}

// One worker: its own Xvfb and processor; cases w, w + jobs, ... ; one line per run into results.
void worker(int w, int jobs, const std::string &program, const std::string &originals, int copies,
            const std::string &root, const std::string &results)
{
    x_server server = start_x_server();
    if (server.display.empty())
        fail("Xvfb did not start");
    // Comes after the server's start, so an Xvfb already running is not moved onto this processor;
    // programs started from here on inherit the pinning.
    one_core(w);
    FILE *out = fopen(results.c_str(), "w");
    if (!out)
        fail("cannot write " + results);
    const std::string mine = root + "/w" + std::to_string(w);
    std::vector<double> normal;
    // Three undamaged runs give the base for slow starts. If one of them does not run cleanly
    // there is nothing to compare with, and the worker gives up.
    for (int k = 0; k < 3; k++) {
        const outcome o = run_once(server, program, originals);
        if (o.kind != "ran")
            fail("the undamaged inputs did not start: " + o.kind);
        normal.push_back(o.start);
    }
    // Has to be the first line of the results: sweep measures the lines after it against this
    // time.
    fprintf(out, "normal %.3f\n", median(normal));
    const int total = copies * 3;
    // With 8 jobs, worker 1 takes cases 1, 9 and 17: copy 0 of input 1, copy 3 of input 0 and copy
    // 5 of input 2. Across the workers each case is run once.
    for (int c = w; c < total; c += jobs) {
        const int input = c % 3, k = c / 3;
        const std::string file = inputs[input];
        bytes b = read_file(originals + "/" + file);
        // The seed depends on the input and the copy number alone, so the damage to a given copy
        // does not change with the number of jobs or copies.
        rng r(static_cast<uint64_t>(input) * 1000003u + static_cast<uint64_t>(k));
        std::string special;
        if (input == 0)
            ase_mutation(b, r, special);
        else
            sgi_mutation(b, r, input == 1 ? 1 : 3);
        const std::string dir = folder_with(mine, "case", originals, file, b, special);
        outcome o = run_once(server, program, dir);
        // A slow start is timed twice more, the quickest kept: the machine's other load is not the input's.
        for (int again = 0; again < 2 && o.kind != "hang" && o.start > median(normal) + slow_seconds; again++) {
            const outcome next = run_once(server, program, dir);
            o.start = std::min(o.start, next.start);
            o.peak_kib = std::max(o.peak_kib, next.peak_kib);
        }
        // sweep reads these fields back by position. The kind "status N" takes two words there,
        // and the size at the end is not read.
        fprintf(out, "%s %d %s %.3f %ld %zu\n", file.c_str(), k, o.kind.c_str(), o.start, o.peak_kib, b.size());
        fflush(out);
        if ((o.kind != "ran" && o.kind != "message") || o.start > median(normal) + slow_seconds ||
            o.peak_kib > memory_kib) {
            // Keep the input that did it.
            const std::string keep = root + "/found-" + file + "-" + std::to_string(k);
            // For a special the bytes of its name are kept, such as "fifo", since the object
            // itself has no content to store.
            write_file(keep, special.empty() ? b : bytes(special.begin(), special.end()));
            fprintf(stderr, "kept %s\n", keep.c_str());
        }
    }
    fclose(out);
    stop_x_server(server);
    fs::remove_all(mine);
}

int sweep(const std::string &program, const std::string &originals, int copies, int jobs)
{
    const std::string root = fs::absolute("sweep-runs").string();
    fs::create_directories(root);
    std::vector<int> pids;
    for (int w = 0; w < jobs; w++) {
        const int pid = fork();
        if (pid == 0) {
            worker(w, jobs, program, originals, copies, root, root + "/results-" + std::to_string(w));
            // _exit skips the exit handlers and stdio buffers the child inherited, which belong to
            // the parent.
            _exit(0);
        }
        pids.push_back(pid);
    }
    bool workers_ok = true;
    // Every worker is waited for before a failure is reported, so none is left running behind the
    // message.
    for (int pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        workers_ok = workers_ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (!workers_ok)
        fail("a worker failed; see above");

    // Tally: per input, each kind; slow starts against the worker's undamaged start.
    std::map<std::string, std::map<std::string, int>> kinds;
    // An entry starts at 0, so an input whose copies all start faster than the undamaged one shows
    // +0.00 rather than a negative figure.
    std::map<std::string, double> worst_excess;
    std::map<std::string, long> worst_kib;
    std::map<std::string, int> slow, memory;
    std::vector<double> normals;
    int bad = 0;
    for (int w = 0; w < jobs; w++) {
        std::ifstream in(root + "/results-" + std::to_string(w));
        std::string line;
        double normal = 0;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string file;
            fields >> file;
            if (file == "normal") {
                fields >> normal;
                normals.push_back(normal);
                continue;
            }
            int k;
            std::string kind;
            double start;
            long kib;
            fields >> k >> kind;
            // Puts the two words of "status 3" back together, so that start and memory are read
            // from the right fields.
            if (kind == "status") {
                std::string code;
                fields >> code;
                kind += " " + code;
            }
            fields >> start >> kib;
            kinds[file][kind]++;
            // bad counts faults, not runs: one with a wrong status that is also slow and over the
            // memory limit adds 3.
            if (kind != "ran" && kind != "message")
                bad++;
            worst_excess[file] = std::max(worst_excess[file], start - normal);
            worst_kib[file] = std::max(worst_kib[file], kib);
            // A hang has already been counted by its kind and is not counted again as a slow
            // start.
            if (kind != "hang" && start > normal + slow_seconds) {
                slow[file]++;
                bad++;
                fprintf(stderr, "slow start: %s copy %d, %.2f s (undamaged %.2f s)\n", file.c_str(), k, start, normal);
            }
            if (kib > memory_kib) {
                memory[file]++;
                bad++;
            }
        }
    }
    // Safe to dereference: there is at least one worker, and each one that ended with 0 wrote its
    // normal line.
    printf("undamaged start, per worker: %.2f to %.2f s\n", *std::min_element(normals.begin(), normals.end()),
           *std::max_element(normals.begin(), normals.end()));
    for (const char *file : inputs) {
        int n = 0;
        std::string parts;
        for (const auto &[kind, count] : kinds[file]) {
            n += count;
            parts += " " + kind + " " + std::to_string(count) + ",";
        }
        printf("%-12s %4d copies:%s slow start %d, memory %d; worst start %+.2f s beside undamaged, peak %ld MB\n", file,
               n, parts.c_str(), slow[file], memory[file], worst_excess[file], worst_kib[file] / 1024);
    }
    printf("sweep: %d runs, %d faults\n", copies * 3, bad);
    return bad == 0 ? 0 : 1;
}

int time_folders(const std::string &program, const std::vector<std::string> &dirs)
{
    x_server server = start_x_server();
    if (server.display.empty())
        fail("Xvfb did not start");
    one_core(0);
    for (const std::string &dir : dirs) {
        std::vector<double> t;
        std::string kind;
        for (int k = 0; k < 3; k++) {
            const outcome o = run_once(server, program, dir);
            t.push_back(o.start);
            kind = o.kind;
            // Another try could cost the full hang limit again, and the kind would be the one
            // already known.
            if (kind == "hang")
                break;
        }
        // The fastest start is shown, as the one least disturbed by other load, beside the kind of
        // the last run.
        printf("%-40s %8.0f ms  %s\n", dir.c_str(), *std::min_element(t.begin(), t.end()) * 1000, kind.c_str());
    }
    stop_x_server(server);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--time") {
        if (access(argv[2], X_OK) != 0)
            fail(std::string("no program at ") + argv[2]);
        return time_folders(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    }
    if (argc < 4) {
        fprintf(stderr, "usage: damaged_sweep PROGRAM INPUTS COPIES [JOBS]\n       damaged_sweep --time PROGRAM DIR...\n");
        return 2;
    }
    const std::string program = argv[1], originals = argv[2];
    if (access(program.c_str(), X_OK) != 0)
        fail("no program at " + program);
    for (const char *file : inputs)
        if (access((originals + "/" + file).c_str(), R_OK) != 0)
            fail("no " + std::string(file) + " in " + originals);
    const int copies = atoi(argv[3]);
    // atoi gives 0 for text that is no number, which becomes 1 job here, while for COPIES above
    // the same 0 is refused below.
    const int jobs = argc > 4 ? std::clamp(atoi(argv[4]), 1, 8) : 8;
    if (copies < 1)
        fail("COPIES must be 1 or more");
    // Made absolute before the runs, which are given folders of their own, so a relative path
    // keeps its meaning.
    return sweep(fs::absolute(program).string(), fs::absolute(originals).string(), copies, jobs);
}

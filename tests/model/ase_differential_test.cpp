// The in-memory scanner against the same keyword loop written with fscanf, on awkward inputs.
#include "model/ase_reader.h"
#include "tests/model/ase_oracle.h"
#include "tests/model/count_guard.h"
#include "tests/model/mesh_snapshot.h"
#include "tests/real_exports.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <vector>

using namespace shimmerpool;

namespace {

// A 64-bit xorshift generator: a fixed seed gives the same sequence of numbers on each run. The
// state must not be zero, because shifts and xors would keep it there; the + 1 lets even seed 0
// start at 1.
struct random_source {
    uint64_t state;
    explicit random_source(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 16);
    }
    // Gives 0 up to n - 1; n = 0 gives 0 instead of a division by zero.
    size_t below(size_t n) { return n ? next() % n : 0; }
    // The list must not be empty: below(0) is 0, and there would be no v[0] to return.
    template <typename T> const T &pick(const std::vector<T> &v) { return v[below(v.size())]; }
};

mesh_snapshot ours(const std::string &text)
{
    return run_reader([&] {
        FILE *f = tmpfile();
        fwrite(text.data(), 1, text.size(), f);
        parse_mesh_stream(f);
        fclose(f);
    });
}

// The same steps as in ours, so both readers get the same bytes through the same kind of stream.
// The write leaves the position at the end, and oracle_parse_mesh_stream rewinds before it reads.
mesh_snapshot oracle(const std::string &text)
{
    return run_reader([&] {
        FILE *f = tmpfile();
        fwrite(text.data(), 1, text.size(), f);
        oracle_parse_mesh_stream(f);
        fclose(f);
    });
}

// Besides the handled keywords there are near misses, such as *MESH_VERTEX_LIST, the lower-case
// *mesh_vertex and *MESH_TVERT. They must match as whole words, case included, or the reader would
// take a number where it should skip the line.
const std::vector<std::string> keywords = {
    "*MESH_NUMVERTEX", "*MESH_NUMFACES", "*MESH_VERTEX", "*MESH_FACE", "*MESH_FACENORMAL", "*MESH_VERTEXNORMAL",
    "*MESH_NUMCVERTEX", "*MESH_VERTCOL", "*MESH_CFACE", "*MESH_VERTEX_LIST", "*mesh_vertex", "*MESH_TVERT", "{", "}",
};

// Spellings on which number readers easily differ: 010 is eight to "%i" but ten to "%d", 0x and 1e
// break off after a valid start, 3.4e39 is past the range of a float, 2147483648 is one past the
// largest int, and 16777217 is the first whole number a float can't hold. The face labels and
// plain letters stop a conversion at its first character or soon after.
const std::vector<std::string> numbers = {
    "0", "1", "2", "3", "5", "7", "-1", "+2", "010", "0x3", "0X1f", "08", "09", "-0", "0x", "0xg", "-", "+", ".", "-.",
    "1.5", "-2.25", ".5", "5.", "1e3", "1E-2", "-1.5e+1", "1e", "1e+", "1ex", "0e", "3.4e39", "1e-50", "inf", "-inf",
    "infinity", "infinit", "nan", "nan(1)", "NaN", "0x1p3", "0x1.8p-1", "0x.", "0xp", "1.2.3", "12345678", "123456789.5",
    "0.000000001", "1677721.7", "3355443.1e1", "0.9999999", "99999999999", "-99999999999", "4294967296", "2147483648", "0.1234567", "16777217", "1.000000001",
    "00000000000000000000000000000000000000001.5", "7:", "1:", "A:", "B:", "C:", "A:1", "e5", "x",
};

// The empty separator glues two tokens together, so 1 followed by .5 reads as 1.5. Vertical tab
// and form feed are white space to fscanf too.
const std::vector<std::string> separators = {" ", " ", "\t", "\n", "\r\n", "  \t", "", ":", "\n\n", "\v", "\f"};

// Strings together 1 to 120 tokens with no regard to grammar. Of ten draws, three on average give
// a keyword, five a number, one a long word and one the tail of a face line.
std::string random_tokens(random_source &r)
{
    std::string s;
    const size_t n = 1 + r.below(120);
    for (size_t k = 0; k < n; k++) {
        const size_t what = r.below(10);
        if (what < 3)
            s += r.pick(keywords);
        else if (what < 8)
            s += r.pick(numbers);
        else if (what == 8)
            s += std::string(1 + r.below(400), "abc*_"[r.below(5)]);  // long words
        else
            s += "AB:\t1 BC: 1 CA: 0 *MESH_SMOOTHING 1";
        s += r.pick(separators);
    }
    // Half the texts get a final line end; the others may stop in the middle of a word or number.
    if (r.below(2))
        s += "\n";
    return s;
}

// A small well-formed mesh in the exporters' layout, to mutate.
std::string small_mesh(random_source &r)
{
    const int v = 3 + static_cast<int>(r.below(6)), f = 1 + static_cast<int>(r.below(6));
    std::string s = "*3DSMAX_ASCIIEXPORT\t200\n*GEOMOBJECT {\n\t*MESH {\n";
    s += "\t\t*MESH_NUMVERTEX " + std::to_string(v) + "\n\t\t*MESH_NUMFACES " + std::to_string(f) + "\n";
    s += "\t\t*MESH_VERTEX_LIST {\n";
    for (int i = 0; i < v; i++)
        s += "\t\t\t*MESH_VERTEX    " + std::to_string(i) + "\t" + r.pick(numbers) + "\t-1.2500\t" + r.pick(numbers) + "\n";
    s += "\t\t}\n\t\t*MESH_FACE_LIST {\n";
    for (int i = 0; i < f; i++)
        s += "\t\t\t*MESH_FACE    " + std::to_string(i) + ":    A:    " + std::to_string(r.below(v)) + " B:    " +
             std::to_string(r.below(v)) + " C:    " + std::to_string(r.below(v)) +
             " AB:    1 BC:    1 CA:    0\t *MESH_SMOOTHING 1 \t*MESH_MTLID 0\n";
    s += "\t\t}\n\t\t*MESH_NUMCVERTEX " + std::to_string(v) + "\n";
    for (int i = 0; i < v; i++)
        s += "\t\t\t*MESH_VERTCOL " + std::to_string(i) + "\t0.5\t" + r.pick(numbers) + "\t1.0\n";
    for (int i = 0; i < f; i++)
        s += "\t\t\t*MESH_CFACE " + std::to_string(i) + "\t0\t1\t2\n";
    s += "\t\t*MESH_NORMALS {\n";
    for (int i = 0; i < f; i++) {
        s += "\t\t\t*MESH_FACENORMAL " + std::to_string(i) + "\t0.0000\t0.0000\t-1.0000\n";
        // Three normals a face bring the reader's corner counter back to 0 for the next face. A
        // mutation that destroys one of these lines shifts the slots of the normals after it.
        for (int k = 0; k < 3; k++)
            s += "\t\t\t\t*MESH_VERTEXNORMAL " + std::to_string(r.below(v)) + "\t0.0000\t" + r.pick(numbers) + "\t1.0000\n";
    }
    s += "\t\t}\n\t}\n}\n";
    return s;
}

// Makes one to eight edits, each on the result of the one before. A cut or an early end can leave
// nothing, and the loop then stops, since an empty text has no position to edit.
std::string mutate(std::string s, random_source &r)
{
    const size_t edits = 1 + r.below(8);
    for (size_t e = 0; e < edits && !s.empty(); e++) {
        const size_t at = r.below(s.size());
        switch (r.below(6)) {
        case 0: s.erase(at, 1 + r.below(20)); break;                           // cut
        case 1: s.insert(at, r.pick(numbers)); break;                          // glue a number
        case 2: s.insert(at, r.pick(keywords)); break;                         // glue a keyword
        case 3: s[at] = static_cast<char>(r.below(256)); break;                // any byte
        case 4: s.insert(at, r.pick(separators)); break;
        default: s.resize(at); break;                                          // end early, maybe mid-line
        }
    }
    return s;
}

// The assertion leaves only this function, not the test that called it, which is why the loops
// below ask HasFatalFailure. The message holds at most the first 2000 characters of the input.
void expect_same_as_oracle(const std::string &text, const std::string &what)
{
    std::string why;
    const mesh_snapshot a = ours(text), b = oracle(text);
    ASSERT_TRUE(same(a, b, &why)) << what << ": " << why << "\ninput:\n" << text.substr(0, 2000);
}

} // namespace

TEST(ase_differential, random_tokens_read_like_fscanf)
{
    random_source r(1);
    int cases = 0;
    // Texts that counts_within turns down are not counted, so a passing run has made 3000
    // comparisons.
    while (cases < 3000) {
        const std::string text = random_tokens(r);
        if (!counts_within(text, 1000))
            continue;
        expect_same_as_oracle(text, "random case " + std::to_string(cases));
        if (HasFatalFailure())
            return;
        cases++;
    }
}

TEST(ase_differential, mutated_meshes_read_like_fscanf)
{
    random_source r(2);
    std::vector<std::string> bases;
    for (const char *name : {"cube.ase", "camera-crlf.ase", "two-meshes.ase"})
        bases.push_back(read_text(test_data(std::string("ase/") + name)));
    int cases = 0;
    while (cases < 1500) {
        // Two in three cases start from a fresh small mesh, the rest from a whole file with its
        // surrounding blocks.
        const std::string base = r.below(3) ? small_mesh(r) : r.pick(bases);
        const std::string text = mutate(base, r);
        if (!counts_within(text, 1000))
            continue;
        expect_same_as_oracle(text, "mutation " + std::to_string(cases));
        if (HasFatalFailure())
            return;
        cases++;
    }
}

// Unmutated files, with no counts_within in front. A mismatch in one file does not keep the next
// from being compared.
TEST(ase_differential, whole_files_and_the_default_model_read_like_fscanf)
{
    for (const char *name : {"cube.ase", "camera-crlf.ase", "two-meshes.ase"})
        expect_same_as_oracle(read_text(test_data(std::string("ase/") + name)), name);
    expect_same_as_oracle(read_text(SHIMMERPOOL_ASSETS "/simple1.ase"), "simple1.ase");
}

TEST(ase_differential, real_exports_read_like_fscanf)
{
    SKIP_WITHOUT_REAL_EXPORTS();
    for (const char *name : {"RotatingCube.ASE", "CameraRollAnim.ase", "ThreeCubesGreen.ASE", "MotionCaptureROM.ase"})
        expect_same_as_oracle(read_text(real_export(std::string("ase/") + name)), name);
}

TEST(ase_differential, line_ends_long_lines_and_the_last_line)
{
    // The lengths sit around the 255-character limits. After "junk", the skip takes the space and
    // 254 y's, so *MESH_NUMVERTEX is read as a keyword. With 300 x's, 46 are left over as a word
    // whose own skip swallows it. Of the 600 w's, 255 go as a word and 255 as its skip; the last
    // 90 are glued to the keyword and hide it.
    const std::vector<std::string> texts = {
        "*MESH_NUMVERTEX 2\r\n*MESH_VERTEX 1 1.5 2.0 3.0\r\n*MESH_VERTEX 0\t-1\t-2\t-3",
        "*MESH_NUMVERTEX 2\n*MESH_VERTEX 1 1.5 2.0 3.0\n",
        "*MESH_NUMVERTEX 1 *MESH_VERTEX 0 1 2 3 *MESH_VERTEXNORMAL 0 0 0 1",
        "junk " + std::string(300, 'x') + " *MESH_NUMVERTEX 3\n*MESH_NUMFACES 2",
        "junk " + std::string(254, 'y') + " *MESH_NUMVERTEX 3\n",
        std::string(600, 'w') + "*MESH_NUMVERTEX 4",
        "*MESH_NUMVERTEX 1\n*MESH_VERTEX 0 1e 2e+ 3ex",
        "*MESH_NUMFACES 1\n*MESH_FACE 0:A:1 B:2 C:3\n*MESH_FACE 0 : A: 1\n*MESH_FACE 0:\tA:\t010 B:\t0x2 C: 3",
        "*MESH_NUMVERTEX",
        "*MESH_NUMFACES 2\n*MESH_FACE",
        "*MESH_NUMFACES 2 *MESH_CFACE",
        "*MESH_",
        "*MESH_V",
        "*MESH_NUMVERTEX 2\n*MESH_NUMVERTEX 5\n",
    };
    for (const std::string &t : texts)
        expect_same_as_oracle(t, t.substr(0, 60));
}

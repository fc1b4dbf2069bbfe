// Converting 1,000,000-face models: shimmerpool-assets --mesh end to end against assimp's own import of
// the same file, in time and peak memory, for an OBJ, an indexed binary PLY and a glb, each with and
// without normals; and the cost of reading the model in a process of its own.
#include "bench/timing.h"
#include "convert/isolated_import.h"
#include "mesh/mesh_fit.h"
#include "convert/model_import.h"
#include "mesh/ase_write.h"
#include "mesh/seashell.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace shimmerpool;

namespace {

// A wavy sheet of rows x columns quads, two triangles each, with the surface's own normals.
struct sheet {
    // Both count quads, so the sheet has one more line of vertices than this in each direction.
    int rows, columns;
    // Three floats per vertex, parallel to each other: one index addresses both a position and its
    // normal.
    std::vector<float> positions, normals;
    std::vector<unsigned> indices;
};

sheet make_sheet(int rows, int columns)
{
    // Vertices go in row by row, columns + 1 to a row, which is the order the index formula below
    // relies on.
    sheet s{rows, columns, {}, {}, {}};
    for (int i = 0; i <= rows; i++)
        for (int j = 0; j <= columns; j++) {
            const double x = j * 0.01, y = i * 0.01;
            const double z = 0.2 * std::sin(x * 7) * std::cos(y * 5);
            // The partial derivatives of z: 0.2 * 7 = 1.4 along x and 0.2 * 5 = 1 along y,
            // negative there because cos turns into -sin. The normal is (-dx, -dy, 1) divided by
            // its length, so it always has a positive z.
            const double dx = 1.4 * std::cos(x * 7) * std::cos(y * 5), dy = -std::sin(x * 7) * std::sin(y * 5);
            const double l = std::sqrt(dx * dx + dy * dy + 1);
            s.positions.insert(s.positions.end(), {float(x), float(y), float(z)});
            s.normals.insert(s.normals.end(), {float(-dx / l), float(-dy / l), float(1 / l)});
        }
    // With 2 columns a row holds 3 vertices, so at(1, 0) is 3.
    auto at = [&](int i, int j) { return static_cast<unsigned>(i * (columns + 1) + j); };
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < columns; j++)
            s.indices.insert(s.indices.end(), {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i + 1, j)});
    return s;
}

void put(std::string &out, double v)
{
    char b[32];
    // to_chars writes no terminating zero; the pointer it returns marks the end of the text.
    // Unlike printf it ignores the locale, so the decimal sign stays a point.
    out.append(b, std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 5).ptr);
}

void save(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    // The tests run in order, and fclose counts as well because buffered bytes may fail to reach
    // the disk only then.
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "convert_bench: cannot write %s\n", path.c_str());
        exit(1);
    }
}

void write_obj(const std::string &path, const sheet &s, bool normals)
{
    std::string out;
    for (size_t k = 0; k < s.positions.size(); k += 3) {
        out += "v ";
        put(out, s.positions[k]), out += ' ', put(out, s.positions[k + 1]), out += ' ', put(out, s.positions[k + 2]);
        out += '\n';
        if (normals) {
            out += "vn ";
            put(out, s.normals[k]), out += ' ', put(out, s.normals[k + 1]), out += ' ', put(out, s.normals[k + 2]);
            out += '\n';
        }
    }
    for (size_t k = 0; k < s.indices.size(); k += 3) {
        out += 'f';
        for (int c = 0; c < 3; c++) {
            // OBJ counts from 1. Each v is followed by its own vn, so position and normal share
            // one number and a corner reads "5//5", the empty middle being the absent texture
            // coordinate.
            const std::string n = std::to_string(s.indices[k + c] + 1);
            out += ' ' + n + (normals ? "//" + n : "");
        }
        out += '\n';
    }
    save(path, out);
}

// Copies the value's bytes in host order, which matches the little-endian PLY and glb layouts on a
// little-endian machine only.
template <typename T> void append(std::string &out, const T &v) { out.append(reinterpret_cast<const char *>(&v), sizeof v); }

void write_ply(const std::string &path, const sheet &s, bool normals)
{
    const size_t vertices = s.positions.size() / 3, faces = s.indices.size() / 3;
    // The header must describe the records below exactly: 12 bytes per vertex, or 24 with normals,
    // then 13 per face, a count byte of 3 and three 4-byte indices.
    std::string out = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(vertices) +
                      "\nproperty float x\nproperty float y\nproperty float z\n" +
                      (normals ? "property float nx\nproperty float ny\nproperty float nz\n" : "") + "element face " +
                      std::to_string(faces) + "\nproperty list uchar int vertex_indices\nend_header\n";
    for (size_t v = 0; v < vertices; v++) {
        out.append(reinterpret_cast<const char *>(&s.positions[3 * v]), 12);
        if (normals)
            out.append(reinterpret_cast<const char *>(&s.normals[3 * v]), 12);
    }
    for (size_t f = 0; f < faces; f++) {
        append(out, static_cast<unsigned char>(3));
        out.append(reinterpret_cast<const char *>(&s.indices[3 * f]), 12);
    }
    save(path, out);
}

void write_glb(const std::string &path, const sheet &s, bool normals)
{
    const size_t vertices = s.positions.size() / 3;
    std::string bin(reinterpret_cast<const char *>(s.positions.data()), s.positions.size() * 4);
    // Without normals nothing is added after this point, so normal_at equals index_at; either way
    // normal_at is also the byte length of the positions.
    const size_t normal_at = bin.size();
    if (normals)
        bin.append(reinterpret_cast<const char *>(s.normals.data()), s.normals.size() * 4);
    const size_t index_at = bin.size();
    bin.append(reinterpret_cast<const char *>(s.indices.data()), s.indices.size() * 4);
    const std::string n = std::to_string(vertices);
    // Views and accessors 0 and 1 are positions and indices in both variants. Normals sit between
    // them in the buffer but are listed last, as number 2, so the other numbers need not change.
    std::string json = "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],"
                       "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0" +
                       std::string(normals ? ",\"NORMAL\":2" : "") +
                       "},\"indices\":1}]}],\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) +
                       "}],\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" + std::to_string(normal_at) +
                       "},{\"buffer\":0,\"byteOffset\":" + std::to_string(index_at) +
                       ",\"byteLength\":" + std::to_string(s.indices.size() * 4) + "}" +
                       (normals ? ",{\"buffer\":0,\"byteOffset\":" + std::to_string(normal_at) +
                                      ",\"byteLength\":" + std::to_string(index_at - normal_at) + "}"
                                : "") +
                       "],\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" + n +
                       ",\"type\":\"VEC3\",\"min\":[0,0,-0.2],\"max\":[" + std::to_string(s.columns * 0.01) + "," +
                       std::to_string(s.rows * 0.01) + ",0.2]},{\"bufferView\":1,\"componentType\":5125,\"count\":" +
                       std::to_string(s.indices.size()) + ",\"type\":\"SCALAR\"}" +
                       (normals ? ",{\"bufferView\":2,\"componentType\":5126,\"count\":" + n + ",\"type\":\"VEC3\"}" : "") + "]}";
    // Chunks must be multiples of 4 bytes long. Negating the unsigned size gives the gap: 10 bytes
    // leave -10 % 4 = 2 to add. JSON is filled with spaces, binary data with zeros.
    json.append(-json.size() % 4, ' ');
    bin.append(-bin.size() % 4, '\0');
    std::string out = "glTF";
    append(out, uint32_t(2));
    // The total is the 12-byte file header plus an 8-byte header and the padded content for each
    // chunk, so it has to be computed after the padding.
    append(out, uint32_t(12 + 8 + json.size() + 8 + bin.size()));
    append(out, uint32_t(json.size()));
    out += "JSON" + json;
    append(out, uint32_t(bin.size()));
    // The length is given because the chunk type includes a zero byte, at which a plain string
    // append would stop.
    out.append("BIN\0", 4);
    out += bin;
    save(path, out);
}

// ---- what each measured process does

// assimp's import alone, with the converter's steps and its own smooth normals where the file has none.
int assimp_alone(const char *path)
{
    Assimp::Importer importer;
    prepare_importer(importer);
    importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, 80.0f);
    const aiScene *scene = importer.ReadFile(path, import_steps | aiProcess_GenSmoothNormals);
    size_t faces = 0;
    // A failed import leaves scene null: the loop is skipped, 0 is printed and the status is 1,
    // which makes run() end the whole benchmark.
    for (unsigned m = 0; scene && m < scene->mNumMeshes; m++)
        faces += scene->mMeshes[m]->mNumFaces;
    printf("%zu\n", faces);
    return scene ? 0 : 1;
}

// The conversion without writing: import (in this process, or in a child as the tool does), fit and
// the ASE text.
int convert_here(const char *path, bool isolated)
{
    imported_model m;
    import_request request;
    request.path = path;
    // Far above the default 1,000,000 faces, so the limit does not get in the way of larger FACES
    // values.
    request.max_faces = 100000000;
    Assimp::Importer importer;
    try {
        m = isolated ? import_isolated(request, import_limits{}) : import_model(request, importer);
    } catch (const model_failure &e) {
        fprintf(stderr, "convert_bench: %s\n", e.what());
        return 1;
    }
    fit_to_scene(m.mesh, 2, 0, 1.0, seashell_box);
    size_t text = 0;
    // The text is produced in full but only its length is added up, which keeps disk writes out of
    // this measurement.
    write_ase(m.mesh, "sheet", [&](const char *, size_t n) {
        text += n;
        return true;
    });
    printf("%zu\n", m.mesh.faces.size() / 3);
    return 0;
}

struct measured {
    // Starting values that lose to any real run in keep_best: the time is a minimum, the memory a
    // maximum.
    double seconds = 1e30, mb = 0;
};

// Runs argv to its end; its time and the peak resident memory of it and the processes it waited for.
measured run(const std::vector<std::string> &argv)
{
    // The pointers borrow from argv's strings, which outlive the fork and the exec.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Text still buffered at the fork would exist in both processes, and the child's freopen would
    // flush its copy, printing table rows twice.
    fflush(stdout);
    const double t0 = bench_now();
    const pid_t child = fork();
    if (child == 0) {
        // The child leaves by _exit so that it runs none of the parent's exit handlers. Status 127
        // is then reported as a failure below.
        if (!freopen("/dev/null", "w", stdout))
            _exit(127);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, including descendants it waited for. ru_maxrss is
    // the largest single process among them, not their sum, and Linux counts it in KiB, hence the
    // division by 1024.
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "convert_bench: %s %s failed\n", argv[0].c_str(), argv.size() > 1 ? argv[1].c_str() : "");
        exit(1);
    }
    return {bench_now() - t0, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

void keep_best(measured &best, const measured &m)
{
    best.seconds = std::min(best.seconds, m.seconds);
    best.mb = std::max(best.mb, m.mb);
}

} // namespace

int main(int argc, char **argv)
{
    // Comes before any other reading of argv, so that arguments for an import child are not taken
    // for FACES and ROUNDS.
    serve_import_child(argc, argv);
    // These modes are the ones the rounds below start this same program with, one process per
    // measurement, so that each peak belongs to one task.
    if (argc == 3 && !strcmp(argv[1], "assimp"))
        return assimp_alone(argv[2]);
    if (argc == 3 && (!strcmp(argv[1], "here") || !strcmp(argv[1], "isolated")))
        return convert_here(argv[2], !strcmp(argv[1], "isolated"));
    const int faces = argc > 1 ? atoi(argv[1]) : 1000000;
    const int runs = argc > 2 ? atoi(argv[2]) : 3;
    // atoi yields 0 for text that is no number, so that ends here too. At least 2 faces also means
    // at least one quad, which the division below needs.
    if (faces < 2 || runs < 1) {
        fprintf(stderr, "usage: convert_bench [FACES [ROUNDS]]\n");
        return 2;
    }
    // A sheet of exactly faces / 2 quads, as near square as they divide.
    const int quads = faces / 2;
    // For 1,000,000 faces, quads is 500000 and the search goes from 707 down to 625, giving 625 x
    // 800. It ends at 1 at the latest, so a prime count becomes a single row.
    int rows = static_cast<int>(std::sqrt(quads));
    while (quads % rows)
        rows--;
    const int columns = quads / rows;
    // A writable array, since mkdtemp replaces the X's in place.
    char folder_name[] = "/tmp/shimmerpool-convert-bench-XXXXXX";
    if (!mkdtemp(folder_name)) {
        perror("convert_bench: mkdtemp");
        return 1;
    }
    const std::string dir = folder_name;
    struct model_file {
        const char *name;
        std::string path;
    };
    std::vector<model_file> files;
    {
        // The sheet lives only in this block, so its memory is already freed when malloc_trim
        // runs.
        const sheet s = make_sheet(rows, columns);
        for (bool normals : {false, true}) {
            const std::string tail = normals ? "-normals" : "";
            files.push_back({normals ? "OBJ, normals" : "OBJ", dir + "/sheet" + tail + ".obj"});
            write_obj(files.back().path, s, normals);
            files.push_back({normals ? "binary PLY, indexed, normals" : "binary PLY, indexed", dir + "/sheet" + tail + ".ply"});
            write_ply(files.back().path, s, normals);
            files.push_back({normals ? "glb, normals" : "glb", dir + "/sheet" + tail + ".glb"});
            write_glb(files.back().path, s, normals);
        }
    }
    // What the sheet took goes back to the system: a forked child's peak starts from this process's size.
    malloc_trim(0);
    printf("models: wavy sheets of %d faces, %d positions, in %s\n", 2 * rows * columns, (rows + 1) * (columns + 1), dir.c_str());
    printf("best time and largest peak of %d rounds; memory is the peak resident set of the process and those it waited for\n\n", runs);
    printf("| file | MB | assimp import alone | shimmerpool-assets --mesh (whole run) | time | memory | "
           "without writing: in one process | with the import's child |\n|---|---|---|---|---|---|---|---|\n");
    // execv does not search PATH, and argv[0] could be a bare name, so the real path is used.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    double worst_time = 0, worst_memory = 0, isolation = 0;
    for (const model_file &f : files) {
        measured alone, ours, here, isolated;
        // The four measurements take turns within a round, so a slow spell of the machine does not
        // fall on one of them alone.
        for (int round = 0; round < runs; round++) {
            keep_best(alone, run({self, "assimp", f.path}));
            keep_best(ours, run({SHIMMERPOOL_ASSET_TOOL, "--mesh", f.path, "--mesh-only", dir}));
            keep_best(here, run({self, "here", f.path}));
            keep_best(isolated, run({self, "isolated", f.path}));
        }
        const double time = ours.seconds / alone.seconds, memory = ours.mb / alone.mb;
        worst_time = std::max(worst_time, time), worst_memory = std::max(worst_memory, memory);
        // The maximum starts at 0, so a file where the child happened to be faster does not give a
        // negative cost.
        isolation = std::max(isolation, isolated.seconds - here.seconds);
        printf("| %s | %.0f | %.2f s, %.0f MB | %.2f s, %.0f MB | %.2fx | %.2fx | %.2f s, %.0f MB | %.2f s, %.0f MB |\n", f.name,
               static_cast<double>(std::filesystem::file_size(f.path)) / 1e6, alone.seconds, alone.mb, ours.seconds, ours.mb, time,
               memory, here.seconds, here.mb, isolated.seconds, isolated.mb);
        fflush(stdout);
    }
    // The goals are only printed; missing them leaves the exit status at 0.
    printf("\nworst against assimp's import alone: %.2fx the time (goal: at most 1.3x), %.2fx the peak memory (goal: at most "
           "1.2x)\nthe import's own process costs at most %.2f s (the conversion without writing, with and without it)\n",
           worst_time, worst_memory, isolation);
    std::filesystem::remove_all(dir);
    return 0;
}

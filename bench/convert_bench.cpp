// Converting a 1,000,000-face OBJ model: shimmerpool-assets --mesh end to end, beside assimp's own import
// of the same file with the same post-processing, and beside `assimp export FILE out.obj`.
#include "bench/timing.h"
#include "convert/mesh_fit.h"
#include "convert/model_import.h"
#include "mesh/ase_write.h"
#include "tools/staged_files.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

template <typename F> void keep_best(double &best, F &&f) { best = std::min(best, best_of(1, f)); }

void put(std::string &out, double v)
{
    char b[32];
    out.append(b, std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 5).ptr);
}

// A wavy sheet of rows x columns quads, two triangles each, positions only: the importer makes the
// normals, as it does for most scanned or exported meshes.
void write_model(const std::string &path, int rows, int columns)
{
    std::string out;
    for (int i = 0; i <= rows; i++)
        for (int j = 0; j <= columns; j++) {
            const double x = j * 0.01, y = i * 0.01;
            out += "v ";
            put(out, x);
            out += ' ';
            put(out, y);
            out += ' ';
            put(out, 0.2 * std::sin(x * 7) * std::cos(y * 5));
            out += '\n';
        }
    auto at = [&](int i, int j) { return std::to_string(i * (columns + 1) + j + 1); };
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < columns; j++) {
            out += "f " + at(i, j) + ' ' + at(i, j + 1) + ' ' + at(i + 1, j + 1) + '\n';
            out += "f " + at(i, j) + ' ' + at(i + 1, j + 1) + ' ' + at(i + 1, j) + '\n';
        }
    FILE *f = fopen(path.c_str(), "w");
    if (!f || fwrite(out.data(), 1, out.size(), f) != out.size() || fclose(f) != 0) {
        fprintf(stderr, "convert_bench: cannot write %s\n", path.c_str());
        exit(1);
    }
}

int run(const std::string &command)
{
    const int status = system(command.c_str());
    if (status != 0) {
        fprintf(stderr, "convert_bench: %s failed\n", command.c_str());
        exit(1);
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    const int faces = argc > 1 ? atoi(argv[1]) : 1000000;
    const int runs = 3;
    if (faces < 2) {
        fprintf(stderr, "usage: convert_bench [FACES]\n");
        return 2;
    }
    // A sheet of exactly faces / 2 quads, as near square as they divide.
    const int quads = faces / 2;
    int rows = static_cast<int>(std::sqrt(quads));
    while (quads % rows)
        rows--;
    const int columns = quads / rows;
    char folder_name[] = "/tmp/shimmerpool-convert-bench-XXXXXX";
    if (!mkdtemp(folder_name)) {
        perror("convert_bench: mkdtemp");
        return 1;
    }
    const std::string dir = folder_name, model = dir + "/sheet.obj";
    write_model(model, rows, columns);
    printf("model: %s, %d faces, %.0f MB\n\n", model.c_str(), 2 * rows * columns,
           static_cast<double>(std::filesystem::file_size(model)) / 1e6);

    // The three side by side in each round, so that a busy moment of the machine hits all of them.
    size_t imported_faces = 0;
    double assimp_import = 1e30, ours = 1e30, assimp_export = 1e30;
    for (int round = 0; round < runs; round++) {
        keep_best(assimp_import, [&] {
            Assimp::Importer importer;
            prepare_importer(importer);
            const aiScene *scene = importer.ReadFile(model, import_steps);
            imported_faces = 0;
            for (unsigned m = 0; scene && m < scene->mNumMeshes; m++)
                imported_faces += scene->mMeshes[m]->mNumFaces;
        });
        keep_best(ours, [&] { run(std::string(SHIMMERPOOL_ASSET_TOOL) + " --mesh " + model + " --mesh-only " + dir + " >/dev/null"); });
        keep_best(assimp_export, [&] { run("assimp export " + model + " " + dir + "/out.obj >/dev/null 2>&1"); });
    }

    // Where our time goes, step by step in this process.
    imported_model m;
    std::string error;
    double t0 = bench_now();
    if (!import_model(model, 100000000, m, error)) {
        fprintf(stderr, "convert_bench: %s\n", error.c_str());
        return 1;
    }
    const double t_import = bench_now() - t0;
    t0 = bench_now();
    fit_to_scene(m.mesh, 3, 1.0, seashell_box());
    const double t_fit = bench_now() - t0;
    t0 = bench_now();
    size_t text_size = 0;
    write_ase(m.mesh, "sheet", [&](const char *, size_t n) {
        text_size += n;
        return true;
    });
    const double t_text = bench_now() - t0;
    t0 = bench_now();
    staged_files set;
    staged_stream stream;
    const bool written = stage_open(set, dir + "/simple1.ase", stream) &&
                         write_ase(m.mesh, "sheet", [&](const char *data, size_t n) { return stage_append(set, stream, data, n); }) &&
                         stage_close(set, stream) && commit_staged(set);
    if (!written) {
        fprintf(stderr, "convert_bench: cannot write: %s\n", set.reason.c_str());
        return 1;
    }
    const double t_write = bench_now() - t0;

    printf("best of %d rounds, %zu faces after import\n\n", runs, imported_faces);
    printf("| step | time |\n|---|---|\n");
    printf("| assimp import alone (same post-processing, in process) | %.2f s |\n", assimp_import);
    printf("| shimmerpool-assets --mesh FILE --mesh-only DIR (whole run) | %.2f s |\n", ours);
    printf("| assimp export FILE out.obj | %.2f s |\n", assimp_export);
    printf("\nours against assimp's import alone: %.2fx (goal: at most 1.3x); against assimp export: %.2fx\n",
           ours / assimp_import, ours / assimp_export);
    printf("\none conversion in process: import and colours %.2f s, fit %.3f s, ASE text alone %.2f s (%.0f MB), "
           "ASE text written, flushed and renamed into place %.2f s\n",
           t_import, t_fit, t_text, static_cast<double>(text_size) / 1e6, t_write);
    std::filesystem::remove_all(dir);
    return 0;
}

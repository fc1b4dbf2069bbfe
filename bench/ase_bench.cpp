// Loading a 1,000,000-face ASE file: our reader, the same loop with fscanf, and assimp's ASE importer.
#include "bench/timing.h"
#include "mesh/ase_write.h"
#include "mesh/seashell.h"
#include "model/ase_reader.h"
#include "model/mesh_store.h"
#include "tests/model/ase_oracle.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace shimmerpool;

namespace {

// Keeps the count lines of our readers off the table.
struct quiet_stdout {
    int saved;
    // The flush sends text already buffered to the real output before descriptor 1 changes. The
    // duplicate in saved is what the destructor puts back.
    quiet_stdout()
    {
        fflush(stdout);
        saved = dup(1);
        FILE *null = fopen("/dev/null", "w");
        dup2(fileno(null), 1);
        fclose(null);
    }
    // Flushes before restoring: what a reader left in the buffer must still go to /dev/null, or it
    // would turn up in the table.
    ~quiet_stdout()
    {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

// The readers fill the global mesh store and mesh_reader, so each timed run starts by emptying
// both. This small cost is part of the measured time.
void reset()
{
    clear_mesh_store();
    mesh_reader = mesh_reader_state{};
}

} // namespace

int main(int argc, char **argv)
{
    // The first argument sets the shell's steps and with them the size of the file.
    const int segments = 100, steps = argc > 1 ? atoi(argv[1]) : 2500;
    // The process id keeps two benches running at once from writing the same file.
    const std::string path = "/tmp/shimmerpool-bench-" + std::to_string(getpid()) + ".ase";
    {
        const std::string text = ase_text(make_seashell(shell_options{steps, segments}), "Bench");
        FILE *f = fopen(path.c_str(), "w");
        // fclose is part of the test because a full disk may show up only when the last buffer is
        // written.
        if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
            perror(path.c_str());
            return 1;
        }
    }
    FILE *f = fopen(path.c_str(), "r");
    if (!f) {
        perror(path.c_str());
        return 1;
    }
    fseek(f, 0, SEEK_END);
    // The file's size in units of 10^6 bytes, the base of every MB/s figure: 100 MB read in 0.5 s
    // gives 200.
    const double megabytes = static_cast<double>(ftell(f)) / 1e6;
    fclose(f);

    int32_t faces = 0, vertices = 0;
    // The floor for any reader: the file's bytes brought into memory and not parsed. Allocating
    // and clearing the buffer is timed too.
    const double memory = best_of(3, [&] {
        // The size has been divided and multiplied again, which can round to just below the whole
        // number; the extra byte makes up for the cut.
        std::vector<char> all(static_cast<size_t>(megabytes * 1e6) + 1);
        FILE *g = fopen(path.c_str(), "r");
        const size_t got = fread(all.data(), 1, all.size(), g);
        fclose(g);
        if (got == 0)
            abort();
    });
    const double ours = best_of(5, [&] {
        reset();
        quiet_stdout q;
        load_mesh_file(path.c_str());
        // The counts are copied out here because the later reset for the fscanf loop empties the
        // store.
        faces = mesh.face_count;
        vertices = mesh.vertex_count;
    });
    // With "text" the file is read once outside the timing, so this shows the scanner without the
    // disk or the page cache.
    if (argc > 2 && std::string(argv[2]) == "text") {
        std::vector<char> all(static_cast<size_t>(megabytes * 1e6) + 16);
        FILE *g = fopen(path.c_str(), "r");
        const size_t got = fread(all.data(), 1, all.size(), g);
        fclose(g);
        const double t = best_of(5, [&] {
            reset();
            quiet_stdout q;
            parse_mesh_text(all.data(), got);
        });
        printf("scan only: %.3f s, %.0f MB/s\n", t, megabytes / t);
    }
    // "ours" as a second argument times our reader alone (for profiling).
    if (argc > 2 && (std::string(argv[2]) == "ours" || std::string(argv[2]) == "text")) {
        printf("ours: %.3f s, %.0f MB/s\n", ours, megabytes / ours);
        remove(path.c_str());
        return 0;
    }
    const double oracle = best_of(2, [&] {
        reset();
        quiet_stdout q;
        FILE *g = fopen(path.c_str(), "r");
        oracle_parse_mesh_stream(g);
        fclose(g);
    });
    unsigned assimp_faces = 0;
    const double assimp = best_of(2, [&] {
        Assimp::Importer importer;
        // No post-processing flags, so the time is that of the import alone. A failed import
        // returns null and leaves the face count at 0, which is caught below.
        const aiScene *scene = importer.ReadFile(path, 0);
        assimp_faces = 0;
        for (unsigned m = 0; scene && m < scene->mNumMeshes; m++)
            assimp_faces += scene->mMeshes[m]->mNumFaces;
    });
    remove(path.c_str());
    // A reader that gave up early would look very fast, so no table is printed when either count
    // is zero.
    if (faces <= 0 || assimp_faces == 0) {
        fprintf(stderr, "ase_bench: %s read no faces from the bench file\n", faces <= 0 ? "our reader" : "assimp");
        return 1;
    }

    printf("ASE file: %d vertices, %d faces with normals and colours, %.1f MB\n\n", vertices, faces, megabytes);
    printf("%-28s %9s %9s %8s\n", "reader", "seconds", "MB/s", "ours is");
    printf("%-28s %9.3f %9.0f %8s\n", "read into memory only", memory, megabytes / memory, "");
    printf("%-28s %9.3f %9.0f %8s\n", "ours (in-memory scanner)", ours, megabytes / ours, "");
    // The last column is the other reader's time over ours: 2.0 s against 0.1 s prints 20.0x.
    printf("%-28s %9.3f %9.0f %7.1fx\n", "fscanf loop", oracle, megabytes / oracle, oracle / ours);
    printf("%-28s %9.3f %9.0f %7.1fx   (%u faces)\n", "assimp ASE importer", assimp, megabytes / assimp, assimp / ours,
           assimp_faces);
    // The goal is only reported; missing it leaves the exit status at 0.
    printf("\ngoal: at least 10x the fscanf loop (%s) and 5x assimp (%s)\n", oracle / ours >= 10 ? "met" : "NOT met",
           assimp / ours >= 5 ? "met" : "NOT met");
    return 0;
}

// shimmerpool-assets: writes a good default set of shimmerpool's input files into a folder.
#include "image/sgi_write.h"
#include "tools/ase_write.h"
#include "tools/caustics.h"
#include "tools/mesh_convert.h"
#include "tools/mesh_fit.h"
#include "tools/pool_tile.h"
#include "tools/seashell.h"
#include "tools/staged_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const char *usage_text =
    "usage: shimmerpool-assets [options] DIR\n"
    "Writes shimmerpool's inputs into DIR (made if missing): the caustic frames caust00.bw ... caust31.bw\n"
    "the floor tile tile.rgb and the mesh simple1.ase (a seashell).\n"
    "\n"
    "  --size N        caustic frames of N x N texels (default 256; 8 to 4096)\n"
    "  --tile-size N   floor tile of N x N pixels (default 256; 8 to 4096)\n"
    "  --seed N        another surface and tile pattern (default 1)\n"
    "  --depth X       floor depth below the water surface, in wave periods (default 1.0; 0.05 to 20)\n"
    "  --mesh-rings N  rings along the shell's spiral (default 300; 2 to 100000)\n"
    "  --mesh-segments N  vertices around each ring (default 24; 3 to 1000)\n"
    "  --verbatim      store the images uncompressed (default: run-length encoded)\n"
    "  --rle           store the images run-length encoded\n"
    "  --mesh FILE     the mesh from a model file (OBJ, glTF, STL, PLY, FBX, Collada, 3DS, ...) instead\n"
    "                  of the seashell, in its own colours, fitted to the seashell's place\n"
    "  --mesh-only     write simple1.ase alone and leave the images in DIR as they are\n"
    "  --up AXIS       the model's up axis: x, y, z, -x, -y or -z (default: what the file says, else y\n"
    "                  for glTF and z for the others)\n"
    "  --fit X         the model's size, times the seashell's (default 1; 0.01 to 100)\n"
    "  --max-faces N   refuse models of more faces (default 5000000)\n"
    "  --help          show this text\n";

[[noreturn]] void fail_usage(const std::string &message)
{
    fprintf(stderr, "shimmerpool-assets: %s\n(see shimmerpool-assets --help)\n", message.c_str());
    exit(2);
}

long whole_number(const char *option, const char *text, long lo, long hi)
{
    char *end = nullptr;
    errno = 0;
    const long v = text ? strtol(text, &end, 10) : 0;
    if (!text || *text == '\0' || *end != '\0' || errno || v < lo || v > hi)
        fail_usage(std::string(option) + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return v;
}

double real_number(const char *option, const char *text, double lo, double hi)
{
    char *end = nullptr;
    const double v = text ? strtod(text, &end) : 0;
    if (!text || *text == '\0' || *end != '\0' || !(v >= lo && v <= hi))
        fail_usage(std::string(option) + " needs a number from " + std::to_string(lo).substr(0, 4) + " to " +
                   std::to_string(hi).substr(0, 4));
    return v;
}

staged_files output;

[[noreturn]] void fail_write()
{
    fprintf(stderr, "shimmerpool-assets: cannot write %s: %s\n", output.failed_path.c_str(), output.reason.c_str());
    discard_staged(output);
    exit(1);
}

void stage(const std::string &path, const void *data, size_t size)
{
    if (!stage_file(output, path, data, size))
        fail_write();
}

// The mesh is written as it is formatted: a large model's text is never held whole.
void stage_mesh(const std::string &path, const shell_model &mesh, const std::string &name)
{
    staged_stream stream;
    if (!stage_open(output, path, stream))
        fail_write();
    const bool written = write_ase(mesh, name, [&](const char *data, size_t size) { return stage_append(output, stream, data, size); });
    if (!written || !stage_close(output, stream))
        fail_write();
}

void stage_image(const std::string &path, const unsigned char *pixels, int size, int channels, bool rle)
{
    const std::vector<unsigned char> bytes = sgi_encode(pixels, size, size, channels, rle);
    stage(path, bytes.data(), bytes.size());
}

} // namespace

int main(int argc, char **argv)
{
    caustic_options caustics;
    tile_options tile;
    shell_options shell_detail;
    mesh_options model;
    bool rle = true;
    const char *dir = nullptr;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--help" || a == "-h") {
            fputs(usage_text, stdout);
            return 0;
        } else if (a == "--size") {
            caustics.size = static_cast<int>(whole_number("--size", value, 8, 4096));
            i++;
        } else if (a == "--tile-size") {
            tile.size = static_cast<int>(whole_number("--tile-size", value, 8, 4096));
            i++;
        } else if (a == "--seed") {
            caustics.seed = tile.seed = static_cast<uint32_t>(whole_number("--seed", value, 0, 4294967295L));
            i++;
        } else if (a == "--depth") {
            caustics.depth = real_number("--depth", value, 0.05, 20.0);
            i++;
        } else if (a == "--mesh-rings") {
            shell_detail.steps = static_cast<int>(whole_number("--mesh-rings", value, 2, 100000));
            i++;
        } else if (a == "--mesh-segments") {
            shell_detail.segments = static_cast<int>(whole_number("--mesh-segments", value, 3, 1000));
            i++;
        } else if (a == "--mesh") {
            if (!value || !*value)
                fail_usage("--mesh needs a model file");
            model.file = value;
            i++;
        } else if (a == "--mesh-only") {
            model.only = true;
        } else if (a == "--up") {
            model.up = value ? parse_axis(value) : 0;
            if (!model.up)
                fail_usage("--up needs one of x, y, z, -x, -y, -z");
            i++;
        } else if (a == "--fit") {
            model.fit = real_number("--fit", value, 0.01, 100.0);
            i++;
        } else if (a == "--max-faces") {
            model.max_faces = whole_number("--max-faces", value, 1, 200000000);
            i++;
        } else if (a == "--verbatim") {
            rle = false;
        } else if (a == "--rle") {
            rle = true;
        } else if (!a.empty() && a[0] == '-') {
            fail_usage("unknown option " + a);
        } else if (dir) {
            fail_usage("one folder only");
        } else {
            dir = argv[i];
        }
    }
    if (!dir)
        fail_usage("no folder given");

    // The model is read before the folder is touched: a model that can't be used changes nothing.
    converted_mesh converted;
    if (!model.file.empty()) {
        std::string error;
        if (!convert_mesh(model, converted, error)) {
            fprintf(stderr, "shimmerpool-assets: %s\n", error.c_str());
            return 1;
        }
        for (const std::string &w : converted.warnings)
            fprintf(stderr, "shimmerpool-assets: %s\n", w.c_str());
    }

    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        fprintf(stderr, "shimmerpool-assets: cannot make %s: %s\n", dir, ec.message().c_str());
        return 1;
    }
    const std::string folder = dir;

    if (!model.only) {
        const auto frames = make_caustic_frames(caustics);
        for (size_t f = 0; f < frames.size(); f++) {
            char name[32];
            snprintf(name, sizeof name, "/caust%02zu.bw", f);
            stage_image(folder + name, frames[f].data(), caustics.size, 1, rle);
        }
        const std::vector<unsigned char> floor = make_pool_tile(tile);
        stage_image(folder + "/tile.rgb", floor.data(), tile.size, 3, rle);
    }

    if (model.file.empty())
        stage_mesh(folder + "/simple1.ase", make_seashell(shell_detail), "Seashell");
    else
        stage_mesh(folder + "/simple1.ase", converted.mesh, converted.name);
    if (!commit_staged(output))
        fail_write();
    if (!model.file.empty())
        printf("shimmerpool-assets: wrote %s/simple1.ase from %s: %s\n", dir, model.file.c_str(), converted.summary.c_str());
    return 0;
}

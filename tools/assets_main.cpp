// shimmerpool-assets: writes a good default set of shimmerpool's input files into a folder.
#include "image/sgi_write.h"
#include "tools/ase_write.h"
#include "tools/caustic_files.h"
#include "tools/caustics.h"
#include "tools/mesh_convert.h"
#include "tools/mesh_fit.h"
#include "tools/pool_tile.h"
#include "tools/seashell.h"
#include "tools/staged_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const char *usage_text =
    "usage: shimmerpool-assets [options] [DIR]\n"
    "Writes shimmerpool's inputs into DIR (made if missing): the caustic frames caust00.bw ... caust31.bw,\n"
    "the floor tile tile.rgb and the mesh simple1.ase (a seashell, or your own model with --mesh).\n"
    "With --png or --sheet, DIR may be left out.\n"
    "\n"
    "Caustics (the texture is one period of the water surface, the frames one loop of its motion):\n"
    "  --size N        frames of N x N texels (default 256; 8 to 4096)\n"
    "  --frames N      frames in the loop (default 32; 1 to 1024; DIR needs 32)\n"
    "  --rays K        rays per texel along each axis (default 3; 1 to 16)\n"
    "  --seed N        another water surface and tile shading (default 1)\n"
    "  --wind-speed V  wind speed in m/s (default 3.0; 0.5 to 30)\n"
    "  --wind-dir DEG  direction the wind blows, in degrees from +x toward +y (default 0; -360 to 360)\n"
    "  --patch M       metres of water surface one texture covers (default 1.0; 0.1 to 50)\n"
    "  --amplitude X   factor on the wave heights (default 1.0; 0 to 10)\n"
    "  --loop S        seconds of wave motion in one loop (default 1.0; 0.1 to 100)\n"
    "  --depth M       floor depth below the mean water surface, in metres (default 1.0; 0.05 to 20)\n"
    "  --sun-elevation DEG  sun above the horizon, in degrees (default 90; 5 to 90)\n"
    "  --sun-azimuth DEG    where the sun stands, in degrees from +x toward +y (default 0; -360 to 360)\n"
    "  --sun-size DEG  the sun's angular diameter, in degrees (default 0.53; 0 to 10)\n"
    "  --ior X         water's index of refraction (default 1.333; 1.01 to 2.5)\n"
    "  --rgb           trace red, green and blue (ior -0.002, +0, +0.005) for colour PNGs (default: grey)\n"
    "  --ground X      value of unlit floor, 0 to 1 (default 0.48)\n"
    "  --gain X        value added per unit of mean light (default 0.25; 0 to 10)\n"
    "  --png DIR       also write the frames as PNG files DIR/caust00.png ... (default: none)\n"
    "  --sheet FILE    also write all frames on one PNG sprite sheet, as near square as whole rows allow\n"
    "                  (default: none)\n"
    "  --bits B        PNG samples of 8 or 16 bits (default 8)\n"
    "\n"
    "Floor tile:\n"
    "  --tile-size N   floor tile of N x N pixels (default 256; 8 to 4096)\n"
    "\n"
    "Mesh:\n"
    "  --mesh-rings N  rings along the shell's spiral (default 300; 2 to 100000)\n"
    "  --mesh-segments N  vertices around each ring (default 24; 3 to 1000)\n"
    "  --mesh FILE     the mesh from a model file (OBJ, glTF, STL, PLY, FBX, Collada, 3DS, ...) instead\n"
    "                  of the seashell, in its own colours, fitted to the seashell's place\n"
    "  --mesh-only     write simple1.ase alone and leave the images in DIR as they are\n"
    "  --up AXIS       the model's up axis: x, y, z, -x, -y or -z (default: what the file says, else y\n"
    "                  for glTF, OBJ and Collada, z for the others)\n"
    "  --fit X         the model's size, times the seashell's (default 1; 0.01 to 100)\n"
    "  --max-faces N   refuse models of more faces (default 5000000; 1 to 200000000)\n"
    "\n"
    "Files:\n"
    "  --verbatim      store the SGI images uncompressed (default: run-length encoded)\n"
    "  --rle           store the SGI images run-length encoded\n"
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
    if (!text || *text == '\0' || *end != '\0' || !(v >= lo && v <= hi)) {
        char message[120];
        snprintf(message, sizeof message, "%s needs a number from %g to %g", option, lo, hi);
        fail_usage(message);
    }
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

// Writes each frame as a PNG file in folder, and the sheet when asked for.
void stage_pngs(const std::vector<caustic_frame> &frames, const caustic_options &o, const std::string &folder,
                const std::string &sheet)
{
    std::vector<unsigned char> bytes;
    const int digits = std::max(2, static_cast<int>(std::to_string(frames.size() - 1).size()));
    for (size_t f = 0; !folder.empty() && f < frames.size(); f++) {
        std::string number = std::to_string(f);
        number.insert(0, static_cast<size_t>(digits) - std::min(number.size(), static_cast<size_t>(digits)), '0');
        const std::string name = "/caust" + number + ".png";
        if (!frame_png(frames[f], o.size, o.bits, bytes, output.reason)) {
            output.failed_path = folder + name;
            fail_write();
        }
        stage(folder + name, bytes.data(), bytes.size());
    }
    if (sheet.empty())
        return;
    if (!sheet_png(frames, o.size, o.bits, bytes, output.reason)) {
        output.failed_path = sheet;
        fail_write();
    }
    stage(sheet, bytes.data(), bytes.size());
}

// Commits every staged file, then says how the sheet is laid out.
void commit_all(const caustic_options &o, const std::string &sheet)
{
    if (!commit_staged(output))
        fail_write();
    if (sheet.empty())
        return;
    const sheet_layout l = layout_sheet(o.frames);
    printf("%s: %d columns x %d rows of %d x %d frames, left to right, then top to bottom\n", sheet.c_str(), l.columns,
           l.rows, o.size, o.size);
}

bool make_folder(const std::string &dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        fprintf(stderr, "shimmerpool-assets: cannot make %s: %s\n", dir.c_str(), ec.message().c_str());
    return !ec;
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
    std::string png_dir, sheet;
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
        } else if (a == "--frames") {
            caustics.frames = static_cast<int>(whole_number("--frames", value, 1, 1024));
            i++;
        } else if (a == "--rays") {
            caustics.rays = static_cast<int>(whole_number("--rays", value, 1, 16));
            i++;
        } else if (a == "--wind-speed") {
            caustics.wind_speed = real_number("--wind-speed", value, 0.5, 30.0);
            i++;
        } else if (a == "--wind-dir") {
            caustics.wind_dir = real_number("--wind-dir", value, -360.0, 360.0);
            i++;
        } else if (a == "--patch") {
            caustics.patch = real_number("--patch", value, 0.1, 50.0);
            i++;
        } else if (a == "--amplitude") {
            caustics.amplitude = real_number("--amplitude", value, 0.0, 10.0);
            i++;
        } else if (a == "--loop") {
            caustics.loop = real_number("--loop", value, 0.1, 100.0);
            i++;
        } else if (a == "--sun-elevation") {
            caustics.sun_elevation = real_number("--sun-elevation", value, 5.0, 90.0);
            i++;
        } else if (a == "--sun-azimuth") {
            caustics.sun_azimuth = real_number("--sun-azimuth", value, -360.0, 360.0);
            i++;
        } else if (a == "--sun-size") {
            caustics.sun_size = real_number("--sun-size", value, 0.0, 10.0);
            i++;
        } else if (a == "--ior") {
            caustics.ior = real_number("--ior", value, 1.01, 2.5);
            i++;
        } else if (a == "--rgb") {
            caustics.rgb = true;
        } else if (a == "--ground") {
            caustics.ground = real_number("--ground", value, 0.0, 1.0);
            i++;
        } else if (a == "--gain") {
            caustics.gain = real_number("--gain", value, 0.0, 10.0);
            i++;
        } else if (a == "--png") {
            png_dir = value ? value : "";
            if (png_dir.empty())
                fail_usage("--png needs a folder");
            i++;
        } else if (a == "--sheet") {
            sheet = value ? value : "";
            if (sheet.empty())
                fail_usage("--sheet needs a file name");
            i++;
        } else if (a == "--bits") {
            const std::string bits = value ? value : "";
            if (bits != "8" && bits != "16")
                fail_usage("--bits needs 8 or 16");
            caustics.bits = std::stoi(bits);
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
    if (!dir && png_dir.empty() && sheet.empty())
        fail_usage("no folder given");
    if (!dir && (model.only || !model.file.empty()))
        fail_usage("--mesh and --mesh-only need DIR");
    if (model.only && (!png_dir.empty() || !sheet.empty()))
        fail_usage("--mesh-only writes simple1.ase alone: leave out --png and --sheet");
    // Every frame is held until the files are written; keep them to what a desktop can hold.
    const double frame_bytes = 2.0 * caustics.size * caustics.size * (caustics.rgb ? 3 : 1) * caustics.frames;
    if (frame_bytes > 4294967296.0) {
        char text[160];
        snprintf(text, sizeof text, "%d frames of %d x %d need %.1f GB; at most 4 GB (fewer --frames or a smaller --size)",
                 caustics.frames, caustics.size, caustics.size, frame_bytes / 1e9);
        fail_usage(text);
    }
    if (dir && caustics.frames != 32)
        fail_usage("shimmerpool reads 32 frames: leave out --frames or DIR (write --png or --sheet only)");

    // The model is read before any folder is touched: a model that can't be used changes nothing.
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
    if ((dir && !make_folder(dir)) || (!png_dir.empty() && !make_folder(png_dir)))
        return 1;

    if (!model.only) {
        const auto frames = make_caustic_frames(caustics);
        stage_pngs(frames, caustics, png_dir, sheet);
        if (!dir) {
            commit_all(caustics, sheet);
            return 0;
        }
        for (size_t f = 0; f < frames.size(); f++) {
            char name[32];
            snprintf(name, sizeof name, "/caust%02zu.bw", f);
            const std::vector<unsigned char> gray = program_frame(frames[f], caustics.bits);
            stage_image(dir + std::string(name), gray.data(), caustics.size, 1, rle);
        }
        const std::vector<unsigned char> floor = make_pool_tile(tile);
        stage_image(dir + std::string("/tile.rgb"), floor.data(), tile.size, 3, rle);
    }

    const std::string mesh_path = dir + std::string("/simple1.ase");
    if (model.file.empty())
        stage_mesh(mesh_path, make_seashell(shell_detail), "Seashell");
    else
        stage_mesh(mesh_path, converted.mesh, converted.name);
    commit_all(caustics, sheet);
    if (!model.file.empty())
        printf("shimmerpool-assets: wrote %s from %s: %s\n", mesh_path.c_str(), model.file.c_str(), converted.summary.c_str());
    return 0;
}

// The caustic files: what each output costs to encode beside the frames themselves, for the default 32
// frames at a size given (default 256), on one thread (the tool encodes them one after another); the
// textures (KTX2, DDS) with their mip chains on all processors, as the tool makes them.
#include "bench/timing.h"
#include "caustics/caustic_files.h"
#include "caustics/caustic_metadata.h"
#include "caustics/caustic_textures.h"
#include "caustics/caustics.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace shimmerpool;

namespace {

// Every file of one output, encoded once; the bytes they come to.
void encode_all(const caustic_set &set, caustic_output kind, size_t &bytes)
{
    // Starts from zero on each call, since best_of runs this several times and the sum must be
    // that of one run.
    bytes = 0;
    // A sheet holds all the frames in one file, so it is encoded once, as frame 0; the other
    // outputs have a file for each frame.
    const int count = kind == caustic_output::sheet ? 1 : static_cast<int>(set.frames.size());
    for (int f = 0; f < count; f++)
        bytes += output_file(kind, set, f).size();
}

} // namespace

int main(int argc, char **argv)
{
    const int size = argc > 1 ? atoi(argv[1]) : 256;
    caustic_options o;
    o.size = size;
    o.bits = 16;  // as the tool makes them for PNGs
    o.exposure = 1;
    // The light, height and normals outputs below are encoded from what these keep beside the
    // frames.
    o.keep_light = o.keep_surface = true;
    caustic_set set{o, output_options{}, {}, 0};
    // Assigning inside the timed call leaves the last run's frames in the set, and the encoders
    // below all work from those.
    const double make = best_of(3, [&] { set.frames = make_caustic_frames(o); });
    // One range over all the frames, taken once they exist and before any height file is encoded.
    set.height_range = surface_range(set.frames);
    printf("32 frames of %d x %d, seconds (best of three): making them %.3f on all processors\n\n", size, size, make);
    printf("| output | options | encoding, s | per frame, ms | MB |\n|---|---|---|---|---|\n");
    // Each row names the options for the table and applies them through set_up. The lambdas
    // capture nothing, which is what lets them convert to plain function pointers.
    const struct {
        const char *name, *options;
        caustic_output kind;
        void (*set_up)(output_options &);
    } cases[] = {
        {"--png", "8-bit sRGB (default)", caustic_output::frames, [](output_options &) {}},
        {"--png", "--png-encoding linear", caustic_output::frames, [](output_options &x) { x.png_encoding = encoding_linear; }},
        {"--png", "--bits 16", caustic_output::frames, [](output_options &x) { x.png_bits = 16; }},
        {"--sheet", "8 x 4", caustic_output::sheet, [](output_options &) {}},
        {"--sheet", "--sheet-gutter 8", caustic_output::sheet, [](output_options &x) { x.sheet_gutter = 8; }},
        {"--exr", "half", caustic_output::light, [](output_options &) {}},
        {"--exr", "--exr-samples float", caustic_output::light, [](output_options &x) { x.exr_samples = exr_float; }},
        {"--height", "16-bit PNG", caustic_output::height, [](output_options &) {}},
        {"--height", "--surface-format exr", caustic_output::height, [](output_options &x) { x.surface_format = format_exr; }},
        {"--normals", "16-bit PNG", caustic_output::normals, [](output_options &) {}},
        {"--normals", "--surface-format exr", caustic_output::normals, [](output_options &x) { x.surface_format = format_exr; }},
    };
    for (const auto &c : cases) {
        // Back to the defaults before each row, so that one row's options, such as 16-bit samples,
        // don't carry over into the next.
        set.out = output_options{};
        c.set_up(set.out);
        size_t bytes = 0;
        // Encoding alone is timed: the frames are made already and the files' bytes are only
        // counted.
        const double t = best_of(3, [&] { encode_all(set, c.kind, bytes); });
        // The time per frame divides by the number of frames for the single sheet too: 0.064 s
        // over 32 frames prints 2.00 ms.
        printf("| `%s` | %s | %.3f | %.2f | %.2f |\n", c.name, c.options, t, 1000 * t / o.frames, bytes / 1e6);
    }
    printf("\n| texture output | options | encoding, s | per frame, ms | MB |\n|---|---|---|---|---|\n");
    const struct {
        const char *name, *options;
        // The six places are the KTX2 light, height and normals, then the DDS ones in the same
        // order; each row below names one of them, so one output is timed at a time.
        texture_places places;
        void (*set_up)(output_options &);
    } textures[] = {
        {"--ktx2", "R8 sRGB (default)", {"l.ktx2", "", "", "", "", ""}, [](output_options &) {}},
        {"--ktx2", "--ktx2-light r16f", {"l.ktx2", "", "", "", "", ""}, [](output_options &x) { x.ktx2_light = texture_r16f; }},
        {"--ktx2", "--ktx2-light r32f", {"l.ktx2", "", "", "", "", ""}, [](output_options &x) { x.ktx2_light = texture_r32f; }},
        {"--ktx2-height", "R16F", {"", "h.ktx2", "", "", "", ""}, [](output_options &) {}},
        {"--ktx2-normals", "RGBA8", {"", "", "n.ktx2", "", "", ""}, [](output_options &) {}},
        {"--dds", "BC4, a file a frame", {"", "", "", "d", "", ""}, [](output_options &) {}},
        {"--dds", "--dds-array", {"", "", "", "d", "", ""}, [](output_options &x) { x.dds_array = true; }},
        {"--dds-height", "R16F", {"", "", "", "", "d", ""}, [](output_options &) {}},
        {"--dds-normals", "BC5", {"", "", "", "", "", "d"}, [](output_options &) {}},
    };
    for (const auto &c : textures) {
        // The texture rows start from the defaults as well, whatever the last row of the first
        // table had set.
        set.out = output_options{};
        c.set_up(set.out);
        size_t bytes = 0;
        const double t = best_of(3, [&] {
            // Cleared inside the timed call, or the total would grow with every repeat.
            bytes = 0;
            // The callback receives each finished file's name and bytes; here it adds up the sizes
            // and drops the contents.
            make_texture_files(set, c.places, [&](const std::string &, const std::vector<unsigned char> &b) { bytes += b.size(); });
        });
        printf("| `%s` | %s | %.3f | %.2f | %.2f |\n", c.name, c.options, t, 1000 * t / o.frames, bytes / 1e6);
    }
    // Clears the last texture row's options, so the sidecar describes the default outputs.
    set.out = output_options{};
    // Builds the text for four outputs at once and drops it; the set still holds the frames made
    // at the start.
    const double json = best_of(3, [&] {
        sidecar_json(set, {caustic_output::frames, caustic_output::light, caustic_output::height, caustic_output::normals});
    });
    printf("| sidecar | four outputs in one folder | %.6f | | |\n", json);
    return 0;
}

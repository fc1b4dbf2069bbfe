/*
 * Packs finished frames into KTX2 and DDS textures with full mip chains. A frame goes through
 * three steps: its samples, light, heights or normals become floats, the floats are filtered down
 * to one texel, and each level is then coded as the bytes of the chosen format. Filtering comes
 * before any sRGB coding or block compression, so averages are taken of the uncoded values. The
 * list of files is built in one place and serves both the path listing and the writing, which
 * hands each file's bytes to a callback. Problems are reported by throwing failure.
 */
#include "caustics/caustic_textures.h"

#include "base/failure.h"
#include "base/json_string.h"
#include "caustics/caustic_files.h"
#include "caustics/caustic_metadata.h"
#include "caustics/caustics.h"
#include "caustics/parallel_frames.h"
#include "encode/bc_compress.h"
#include "encode/dds_write.h"
#include "encode/ktx2_write.h"
#include "encode/texel_codes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <utility>

namespace shimmerpool {

namespace {

// The names of a DDS array of every frame, in its folder.
const char *array_name(caustic_output kind)
{
    return kind == caustic_output::height ? "height.dds" : kind == caustic_output::normals ? "normals.dds" : "caustics.dds";
}

const caustic_frame &frame_of(const caustic_set &set, int frame)
{
    if (frame < 0 || static_cast<size_t>(frame) >= set.frames.size())
        throw failure("no frame " + std::to_string(frame));
    return set.frames[static_cast<size_t>(frame)];
}

// What a frame gives a texture, as floats: the light's values (0 to 1, as the PNGs code them before their
// encoding) or linear light, the height in metres, or the unit normal.
struct frame_floats {
    std::vector<float> texels;
    int channels;
};

// Height and normals need the surface kept in the frame, and linear light needs its float buffer;
// each size is checked first, so a set made without them throws instead of being read out of
// bounds. The plain light path uses the integer samples and ignores linear_light's buffer.
frame_floats floats_of(caustic_output kind, const caustic_set &set, int frame, bool linear_light)
{
    const caustic_frame &f = frame_of(set, frame);
    const size_t count = static_cast<size_t>(set.caustics.size) * set.caustics.size;
    if (kind == caustic_output::height || kind == caustic_output::normals) {
        if (f.height.size() != count)
            throw failure("the frames hold no water surface");
        if (kind == caustic_output::height)
            return {f.height, 1};
        std::vector<float> n(count * 3);
        for (size_t k = 0; k < count; k++) {
            double v[3];
            normal_at(f, k, set.out.normals_y, v);
            for (int c = 0; c < 3; c++)
                n[3 * k + static_cast<size_t>(c)] = static_cast<float>(v[c]);
        }
        return {n, 3};
    }
    if (linear_light) {
        if (f.light.size() != count * static_cast<size_t>(f.channels))
            throw failure("the frames hold no light");
        return {f.light, f.channels};
    }
    // Full scale follows the sample depth, so both depths land on 0 to 1: an 8-bit 51 becomes 51 /
    // 255 = 0.2.
    const float top = set.caustics.bits == 16 ? 65535.0f : 255.0f;
    std::vector<float> v(f.samples.size());
    for (size_t k = 0; k < v.size(); k++)
        v[k] = f.samples[k] / top;
    return {v, f.channels};
}

// The unit normal of a level's averaged normal, or straight up where they cancel.
void unit(float *n)
{
    const double len = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
    // Opposed normals can average to nearly nothing, and dividing by that length would give huge
    // or undefined components.
    if (len < 1e-12) {
        n[0] = n[1] = 0;
        n[2] = 1;
        return;
    }
    for (int c = 0; c < 3; c++)
        n[c] = static_cast<float>(n[c] / len);
}

// Clamps before rounding, so filtered values slightly out of range cannot wrap round in the byte:
// 0.5 gives 128, and 1.2 gives 255.
unsigned char code8(double v) { return static_cast<unsigned char>(std::lround(255 * std::clamp(v, 0.0, 1.0))); }

// A level of a frame as a texture's texels.
enum class texel_kind { light8, light_half, light_float, height_half, normals8, bc4_light, bc5_normals };

// Takes the level by value because the normal kinds rescale it in place. Texels are read as side x
// side groups of channels floats, row by row, and the bytes come back in the same order, or as
// compressed blocks for the BC kinds.
std::vector<unsigned char> level_bytes(texel_kind kind, std::vector<float> level, int side, int channels, bool srgb)
{
    const size_t count = static_cast<size_t>(side) * side;
    std::vector<unsigned char> out;
    // Coding to sRGB happens here, after the mips were averaged; doing it earlier would shift the
    // brightness of the smaller levels.
    auto encoded = [srgb](float v) { return code8(srgb ? srgb_encoded(std::clamp(double(v), 0.0, 1.0)) : v); };
    switch (kind) {
    case texel_kind::light8:
        for (size_t k = 0; k < count; k++) {
            for (int c = 0; c < channels; c++)
                out.push_back(encoded(level[k * channels + static_cast<size_t>(c)]));
            // Three-channel light is widened to four bytes to match the RGBA formats ktx2_file
            // names; alpha is opaque and skips the sRGB curve. Grey light stays at one byte.
            if (channels == 3)
                out.push_back(255);
        }
        return out;
    case texel_kind::light_half:
    case texel_kind::height_half:
    case texel_kind::light_float:
        // Rgb gives four values a texel and anything else one, so c reaches 3 just for the added
        // alpha, which must not be read from level.
        for (size_t k = 0; k < count; k++)
            for (int c = 0; c < (channels == 3 ? 4 : 1); c++) {
                const float v = c == 3 ? 1.0f : level[k * channels + static_cast<size_t>(c)];
                if (kind == texel_kind::light_float) {
                    unsigned char b[4];
                    std::memcpy(b, &v, 4);
                    out.insert(out.end(), b, b + 4);
                } else {
                    // 65504 is the largest finite half; brighter light is held there instead of
                    // turning into infinity.
                    const uint16_t h = to_half(std::clamp(v, -65504.0f, 65504.0f));
                    // Low byte first, written by shifts so that the order does not depend on the
                    // machine.
                    out.push_back(static_cast<unsigned char>(h));
                    out.push_back(static_cast<unsigned char>(h >> 8));
                }
            }
        return out;
    case texel_kind::normals8:
        for (size_t k = 0; k < count; k++) {
            // Averaging shortens normals that differ, so each is brought back to unit length
            // before coding. The coding maps -1..1 to 0..255: straight up (0, 0, 1) becomes 128,
            // 128, 255.
            unit(&level[3 * k]);
            for (int c = 0; c < 3; c++)
                out.push_back(code8((level[3 * k + static_cast<size_t>(c)] + 1) / 2));
            out.push_back(255);
        }
        return out;
    // Reads one float a texel, so the level must have a single channel; dds_levels turns rgb
    // frames away before they get here.
    case texel_kind::bc4_light: {
        std::vector<uint8_t> plane(count);
        for (size_t k = 0; k < count; k++)
            plane[k] = encoded(level[k]);
        return bc4_compress(plane, side, side);
    }
    case texel_kind::bc5_normals: {
        std::vector<uint8_t> x(count), y(count);
        for (size_t k = 0; k < count; k++) {
            // BC5 keeps x and y alone. A shader can rebuild z as sqrt(1 - x² - y²), which holds
            // only for a unit normal, so the length is restored before z is dropped.
            unit(&level[3 * k]);
            x[k] = code8((level[3 * k] + 1) / 2);
            y[k] = code8((level[3 * k + 1] + 1) / 2);
        }
        return bc5_compress(x, y, side, side);
    }
    }
    throw failure("no such texel kind");
}

// Every level of the frames (all of them for frame -1) as the texel kind, on the frames' threads.
texture_levels frame_levels(caustic_output kind, const caustic_set &set, int frame, texel_kind texels)
{
    const int size = set.caustics.size, first = frame < 0 ? 0 : frame;
    // For every frame the count is that of the frames actually held, not the one in the options; a
    // single frame is one layer.
    const int count = frame < 0 ? static_cast<int>(set.frames.size()) : 1;
    if (count < 1)
        throw failure("no frames");
    const bool linear = texels == texel_kind::light_half || texels == texel_kind::light_float;
    const bool srgb = set.out.png_encoding == encoding_srgb;
    texture_levels out;
    out.width = out.height = size;
    // Indexed by level, then layer. Every slot exists before the threads start, so each thread
    // fills its own layer's slots without resizing a shared vector or taking a lock.
    out.images.assign(static_cast<size_t>(full_levels(size, size)), std::vector<std::vector<unsigned char>>(static_cast<size_t>(count)));
    // The work needs no buffers kept from frame to frame, so the per-thread state is a dummy int
    // that the body ignores.
    parallel_frames(count, caustic_threads(set.caustics), [] { return std::make_unique<int>(0); }, [&](int f, int &) {
        // f is the layer in the output and first + f the frame in the set: for frame 5 alone,
        // layer 0 is read from frame 5.
        const frame_floats floats = floats_of(kind, set, first + f, linear);
        const std::vector<std::vector<float>> mips = tiled_mips(floats.texels, size, floats.channels);
        for (size_t level = 0; level < mips.size(); level++)
            out.images[level][static_cast<size_t>(f)] =
                level_bytes(texels, mips[level], level_side(size, static_cast<int>(level)), floats.channels, srgb);
    });
    return out;
}

// Shifts each word out from its lowest byte, whatever the machine's own order: 24 becomes the
// bytes 24, 0, 0, 0.
std::string little_endian(const std::vector<uint32_t> &words)
{
    std::string out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<char>(w >> (8 * i)));
    return out;
}

// The KTX2 file's key/value data: the orientation (x right, y down from row 0 at the top), the writer, the
// layers as an animation of the loop (each frame frames / loop of a second, looping for ever), and under
// "shimmerpool" a JSON object of what the set's files say of this kind, but for what holds only of PNG and
// OpenEXR files.
std::vector<std::pair<std::string, std::string>> ktx2_values(caustic_output kind, const caustic_set &set, const char *format,
                                                             const char *encoding, const char *channels, const char *values)
{
    // Half and float textures hold linear light, so they are described by the facts of the light
    // output and not by those of the PNG frames.
    const caustic_output facts_kind = kind == caustic_output::frames && set.out.ktx2_light != texture_r8 ? caustic_output::light : kind;
    // A frame lasts loop / frames seconds: the loop as the decimal it was given (at most six places), reduced.
    const long long micro = std::max(1LL, std::llround(set.caustics.loop * 1e6)), scale = set.caustics.frames * 1000000LL;
    // Dividing by the common factor gives the smallest whole duration and ticks a second. A loop
    // of 2 s in 48 frames has micro 2000000 and scale 48000000, so the data says 1 tick at 24 a
    // second. The floor of 1 on micro keeps the duration from being zero.
    const long long common = std::gcd(scale, micro);
    std::vector<std::pair<std::string, std::string>> out = {
        {"KTXorientation", ktx2_text("rd")},
        {"KTXwriter", ktx2_text("shimmerpool " SHIMMERPOOL_VERSION)},
        {"KTXanimData", little_endian({static_cast<uint32_t>(micro / common), static_cast<uint32_t>(scale / common), 0})}};
    std::string json = "{";
    // json starts as a lone brace, so a size above 1 means an entry is already there and a comma
    // is due.
    auto add = [&json](const std::string &key, const std::string &value) {
        json += (json.size() > 1 ? ", " : "") + json_string(key) + ": " + value;
    };
    for (const output_fact &f : output_facts(facts_kind, set, -1)) {
        static const char *const file_only[] = {"pattern", "first", "last", "bits", "samples", "metres_per_code", "encoding", "channel_names"};
        // Some of the dropped keys are added again below with this texture's own values; letting
        // them through would put the same key into the object twice. "values" is dropped just when
        // the caller brings a replacement.
        if (std::any_of(std::begin(file_only), std::end(file_only), [&](const char *k) { return f.key == k; }) ||
            (values && f.key == "values"))
            continue;
        add(f.key, json_value(f));
    }
    add("texel_format", json_string(format));
    add("encoding", json_string(encoding));
    add("channel_names", json_string(channels));
    // With a null values, whatever output_facts said under that key has been kept above.
    if (values)
        add("values", json_string(values));
    add("layers", json_string("one a frame: layer n is frame n; KTXanimData gives each frame's time"));
    add("mip_filter", json_string("each level from the one above by a tent two of its texels wide, wrapped round the edges: every level tiles"));
    out.emplace_back("shimmerpool", ktx2_text(json + "}"));
    return out;
}

} // namespace

// Expects size x size texels of interleaved channels and returns the image itself as level 0, then
// each level halved, rounding down, to one texel: 6 gives sides 6, 3, 1. frame_levels makes its
// slots from full_levels and level_side, so those must follow the same halving.
std::vector<std::vector<float>> tiled_mips(const std::vector<float> &image, int size, int channels)
{
    const size_t ch = static_cast<size_t>(channels);
    std::vector<std::vector<float>> levels{image};
    for (int from = size; from > 1;) {
        const int to = std::max(1, from / 2);
        // Odd sides do not halve evenly: 5 goes to 2 with a ratio of 2.5, and the tent widens with
        // it so that no source texel is skipped.
        const double ratio = static_cast<double>(from) / to;
        // The weights of each texel of the level below along one axis: a tent of radius ratio.
        struct tap {
            int at;
            double weight;
        };
        std::vector<std::vector<tap>> taps(static_cast<size_t>(to));
        for (int x = 0; x < to; x++) {
            // The new texel's centre in the source's coordinates, where texel i has its centre at
            // i + 0.5. Going from 4 to 2, texel 0 is centred at 1 and weighs texels -1, 0, 1, 2 by
            // 0.25, 0.75, 0.75, 0.25.
            const double centre = (x + 0.5) * ratio;
            double sum = 0;
            for (int i = static_cast<int>(std::floor(centre - ratio)); i <= static_cast<int>(std::ceil(centre + ratio)); i++) {
                const double w = 1 - std::abs(i + 0.5 - centre) / ratio;
                if (w > 0) {
                    // The remainder of a negative number is negative in C++, hence the second
                    // step: -1 of 4 becomes 3, the texel at the far edge. On small levels a texel
                    // can be listed twice, and its weights simply add up.
                    taps[static_cast<size_t>(x)].push_back({((i % from) + from) % from, w});
                    sum += w;
                }
            }
            // Makes the weights sum to 1, so a flat image keeps its value at every level; in the 4
            // to 2 case they become 1/8, 3/8, 3/8, 1/8.
            for (tap &t : taps[static_cast<size_t>(x)])
                t.weight /= sum;
        }
        // A reference into levels, valid until the push_back below, which may move the vector's
        // storage; both passes must be done with it by then.
        const std::vector<float> &src = levels.back();
        // The tent is separable, so filtering along x and then y gives the two-dimensional result
        // with far fewer products. The halfway sums stay in double to keep rounding down.
        std::vector<double> rows(static_cast<size_t>(from) * to * ch);  // filtered along x: from rows of to texels
        for (int y = 0; y < from; y++)
            for (int x = 0; x < to; x++)
                for (const tap &t : taps[static_cast<size_t>(x)])
                    for (size_t c = 0; c < ch; c++)
                        rows[(static_cast<size_t>(y) * to + x) * ch + c] += t.weight * src[(static_cast<size_t>(y) * from + t.at) * ch + c];
        // The image is square, so the taps worked out for x serve for y as well.
        std::vector<float> dst(static_cast<size_t>(to) * to * ch);
        for (int y = 0; y < to; y++)
            for (const tap &t : taps[static_cast<size_t>(y)])
                for (int x = 0; x < to; x++)
                    for (size_t c = 0; c < ch; c++)
                        dst[(static_cast<size_t>(y) * to + x) * ch + c] +=
                            static_cast<float>(t.weight * rows[(static_cast<size_t>(t.at) * to + x) * ch + c]);
        levels.push_back(std::move(dst));
        from = to;
    }
    return levels;
}

// Puts every frame in one file, a layer each. In each branch the format, the texel kind and the
// format name in the metadata describe the same bytes and must be changed together. The channel
// count is taken from the first frame; an empty set gets past that test and is refused by
// frame_levels.
std::vector<unsigned char> ktx2_file(caustic_output kind, const caustic_set &set)
{
    const bool rgb = !set.frames.empty() && set.frames[0].channels == 3, srgb = set.out.png_encoding == encoding_srgb;
    ktx2_texture t;
    if (kind == caustic_output::height) {
        t.format = vk_format::r16_sfloat;
        t.levels = frame_levels(kind, set, -1, texel_kind::height_half);
        t.values = ktx2_values(kind, set, "R16_SFLOAT", "non-colour", "R", "metres above the mean surface");
    } else if (kind == caustic_output::normals) {
        // Normals are directions, not colours: an sRGB format would make the sampler bend them, so
        // this stays UNORM whatever the PNG encoding is.
        t.format = vk_format::r8g8b8a8_unorm;
        t.levels = frame_levels(kind, set, -1, texel_kind::normals8);
        t.values = ktx2_values(kind, set, "R8G8B8A8_UNORM", "non-colour", "R,G,B,A", nullptr);
    } else if (set.out.ktx2_light == texture_r8) {
        // An sRGB format has the sampler decode the texels to linear, so it is chosen exactly when
        // level_bytes applied that curve.
        t.format = rgb ? (srgb ? vk_format::r8g8b8a8_srgb : vk_format::r8g8b8a8_unorm) : srgb ? vk_format::r8_srgb : vk_format::r8_unorm;
        t.levels = frame_levels(kind, set, -1, texel_kind::light8);
        t.values = ktx2_values(kind, set, rgb ? (srgb ? "R8G8B8A8_SRGB" : "R8G8B8A8_UNORM") : srgb ? "R8_SRGB" : "R8_UNORM",
                               encoding_name(set.out.png_encoding), rgb ? "R,G,B,A" : "R", nullptr);
    } else {
        const bool half = set.out.ktx2_light == texture_r16f;
        t.format = half ? (rgb ? vk_format::r16g16b16a16_sfloat : vk_format::r16_sfloat)
                        : rgb ? vk_format::r32g32b32a32_sfloat : vk_format::r32_sfloat;
        t.levels = frame_levels(kind, set, -1, half ? texel_kind::light_half : texel_kind::light_float);
        t.values = ktx2_values(kind, set, half ? (rgb ? "R16G16B16A16_SFLOAT" : "R16_SFLOAT") : rgb ? "R32G32B32A32_SFLOAT" : "R32_SFLOAT",
                               "linear", rgb ? "R,G,B,A" : "R", nullptr);
    }
    return ktx2_encode(std::move(t));
}

namespace {

// The DDS format of a kind, and its levels of a frame or (frame -1) of every frame.
dds_format dds_levels(caustic_output kind, const caustic_set &set, int frame, texture_levels &levels)
{
    if (kind == caustic_output::height) {
        levels = frame_levels(kind, set, frame, texel_kind::height_half);
        return dds_format::r16f;
    }
    if (kind == caustic_output::normals) {
        levels = frame_levels(kind, set, frame, texel_kind::bc5_normals);
        return dds_format::bc5;
    }
    // Checked before any levels are made, since the BC4 coding would otherwise read interleaved
    // rgb as if it were one channel.
    if (!set.frames.empty() && set.frames[0].channels != 1)
        throw failure("BC4 holds one channel, and the frames are rgb");
    // The light codes follow the PNG encoding, but BC4 has no sRGB variant, so the format alone
    // does not tell a reader which curve was used.
    levels = frame_levels(kind, set, frame, texel_kind::bc4_light);
    return dds_format::bc4;
}

// Layer `layer` of levels alone.
texture_levels layer_of(const texture_levels &levels, size_t layer)
{
    texture_levels out;
    out.width = levels.width;
    out.height = levels.height;
    // Keeps the level order and copies one layer's bytes from each, leaving the full set untouched
    // for the next frame's file.
    for (const std::vector<std::vector<unsigned char>> &level : levels.images)
        out.images.push_back({level[layer]});
    return out;
}

} // namespace

std::vector<unsigned char> dds_file(caustic_output kind, const caustic_set &set, int frame)
{
    texture_levels levels;
    const dds_format format = dds_levels(kind, set, frame, levels);
    // A negative frame asks for an array, even when the set holds a single frame.
    return dds_encode(format, levels, frame < 0);
}

namespace {

// One file to be made. A KTX2 file also has frame -1, as it holds the whole loop, so ktx2 must be
// tested before frame.
struct texture_file {
    std::string path;
    bool ktx2;
    caustic_output kind;
    int frame;  // of a DDS file; -1 for the array
};

// An empty path means that texture was not asked for. The frames of a kind are listed together and
// upward from 0, an order make_texture_files relies on to reuse its levels.
std::vector<texture_file> texture_files(const caustic_set &set, const texture_places &p)
{
    std::vector<texture_file> out;
    const std::pair<const std::string *, caustic_output> ktx2s[] = {
        {&p.ktx2, caustic_output::frames}, {&p.ktx2_height, caustic_output::height}, {&p.ktx2_normals, caustic_output::normals}};
    for (const auto &k : ktx2s)
        if (!k.first->empty())
            out.push_back({*k.first, true, k.second, -1});
    const std::pair<const std::string *, caustic_output> ddss[] = {
        {&p.dds, caustic_output::frames}, {&p.dds_height, caustic_output::height}, {&p.dds_normals, caustic_output::normals}};
    for (const auto &d : ddss) {
        if (d.first->empty())
            continue;
        if (set.out.dds_array) {
            out.push_back({*d.first + "/" + array_name(d.second), false, d.second, -1});
            continue;
        }
        // Counts by the options, not by the frames held, so the paths can be listed before the
        // frames exist.
        for (int f = 0; f < set.caustics.frames; f++) {
            const std::string name = output_file_name(d.second, set, f);
            // Borrows the image file's name and swaps what follows the last dot: "caust07.png"
            // becomes "caust07.dds".
            out.push_back({*d.first + "/" + name.substr(0, name.rfind('.')) + ".dds", false, d.second, f});
        }
    }
    return out;
}

} // namespace

std::vector<std::string> texture_file_paths(const caustic_set &set, const texture_places &places)
{
    std::vector<std::string> out;
    // The same list drives make_texture_files, so the paths given here match what it writes, in
    // the same order.
    for (const texture_file &f : texture_files(set, places))
        out.push_back(f.path);
    return out;
}

void make_texture_files(const caustic_set &set, const texture_places &places, const texture_put &put)
{
    // A folder's frames are made together, on the frames' threads, and then written one by one.
    texture_levels layers;
    dds_format format = dds_format::bc4;
    // No texture file is of the sheet kind, so this start value matches none and the first frame
    // file makes its levels.
    caustic_output made = caustic_output::sheet;
    for (const texture_file &f : texture_files(set, places)) {
        std::vector<unsigned char> bytes;
        try {
            if (f.ktx2) {
                bytes = ktx2_file(f.kind, set);
            } else if (f.frame < 0) {
                bytes = dds_file(f.kind, set, -1);
            } else {
                // Levels of every frame are built at the first file of a kind and kept for the
                // rest of its folder, so one kind's whole loop is in memory at a time.
                if (f.frame == 0 || made != f.kind) {
                    format = dds_levels(f.kind, set, -1, layers);
                    made = f.kind;
                }
                // set.frames must hold at least caustics.frames frames, because the layer is
                // looked up by the file's frame number.
                bytes = dds_encode(format, layer_of(layers, static_cast<size_t>(f.frame)), false);
            }
        } catch (const failure &e) {
            // Adds the path to failures in making the bytes. The put below stands outside the try,
            // so its own failures pass through unchanged; files already put before a failure are
            // not taken back.
            throw failure("cannot write " + f.path + ": " + e.what());
        }
        put(f.path, bytes);
    }
}

} // namespace shimmerpool

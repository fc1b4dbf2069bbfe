// The texture outputs as engines read them: KTX2's header, level index, format descriptor and key/value
// data; DDS headers and mip counts; BC4 and BC5 blocks decoded against the frames and against libsquish's
// compression of the same texels; the mip chain's mean and tiling.
#include "caustics/caustic_files.h"
#include "caustics/caustic_textures.h"
#include "caustics/caustics.h"
#include "encode/bc_compress.h"
#include "encode/texel_codes.h"
#include "encode/texture_levels.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <string>

using namespace shimmerpool;

namespace {

uint32_t u32(const std::vector<unsigned char> &b, size_t at)
{
    return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 | static_cast<uint32_t>(b.at(at + 2)) << 16 |
           static_cast<uint32_t>(b.at(at + 3)) << 24;
}
uint64_t u64(const std::vector<unsigned char> &b, size_t at) { return u32(b, at) | static_cast<uint64_t>(u32(b, at + 4)) << 32; }

// A small loop with its light and surface, sRGB or linear PNG values, grey or rgb.
caustic_set small_set(int encoding, bool rgb)
{
    caustic_set set;
    set.caustics.size = 64;
    set.caustics.frames = 3;
    set.caustics.rays = 1;
    set.caustics.exposure = 1;
    set.caustics.rgb = rgb;
    set.caustics.bits = 16;
    set.caustics.keep_light = set.caustics.keep_surface = true;
    set.out.png_encoding = encoding;
    set.frames = make_caustic_frames(set.caustics);
    set.height_range = surface_range(set.frames);
    return set;
}
const caustic_set &grey_srgb()
{
    static const caustic_set set = small_set(encoding_srgb, false);
    return set;
}

// The 8-bit codes of frame f's channel as the 8-bit PNGs give them.
std::vector<uint8_t> png_codes(const caustic_set &set, int f, int channel = 0)
{
    caustic_set eight;
    eight.caustics = set.caustics;
    eight.out = set.out;
    eight.out.png_bits = 8;
    const std::vector<uint16_t> codes = sample_codes(eight);
    const caustic_frame &frame = set.frames[static_cast<size_t>(f)];
    std::vector<uint8_t> out;
    for (size_t k = static_cast<size_t>(channel); k < frame.samples.size(); k += static_cast<size_t>(frame.channels))
        out.push_back(static_cast<uint8_t>(codes[frame.samples[k]]));
    return out;
}

// BC4 blocks (stride bytes apart, as BC5 interleaves them) decoded as a decoder does: the exact palette
// rounded to the nearest code.
std::vector<uint8_t> bc4_decode(const unsigned char *blocks, int width, int height, size_t stride)
{
    std::vector<uint8_t> out(static_cast<size_t>(width) * height);
    const int bw = (width + 3) / 4;
    for (int by = 0; by < (height + 3) / 4; by++)
        for (int bx = 0; bx < bw; bx++) {
            const unsigned char *b = blocks + (static_cast<size_t>(by) * bw + bx) * stride;
            double values[8];
            bc4_palette(b[0], b[1], values);
            uint64_t bits = 0;
            for (int i = 0; i < 6; i++)
                bits |= static_cast<uint64_t>(b[2 + i]) << (8 * i);
            for (int i = 0; i < 16; i++) {
                const int x = bx * 4 + i % 4, y = by * 4 + i / 4;
                if (x < width && y < height)
                    out[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::lround(values[(bits >> (3 * i)) & 7]));
            }
        }
    return out;
}

struct error_of {
    double rms = 0;
    int max = 0;
};
error_of difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    error_of e;
    for (size_t k = 0; k < a.size(); k++) {
        const int d = std::abs(int(a[k]) - int(b[k]));
        e.rms += d * d;
        e.max = std::max(e.max, d);
    }
    e.rms = std::sqrt(e.rms / a.size());
    return e;
}

// libsquish's BC4 of one channel (it compresses red), decoded by the same decoder.
std::vector<uint8_t> squish_bc4(const std::vector<uint8_t> &plane, int width, int height)
{
    std::vector<squish::u8> rgba(plane.size() * 4);
    for (size_t k = 0; k < plane.size(); k++)
        rgba[4 * k] = rgba[4 * k + 3] = plane[k];
    std::vector<unsigned char> blocks(static_cast<size_t>(squish::GetStorageRequirements(width, height, squish::kBc4)));
    squish::CompressImage(rgba.data(), width, height, blocks.data(), squish::kBc4);
    return bc4_decode(blocks.data(), width, height, 8);
}

} // namespace

TEST(caustic_textures, ktx2_header_level_index_and_levels_follow_the_format)
{
    const caustic_set linear = small_set(encoding_linear, false), rgb = small_set(encoding_srgb, true);
    const struct {
        const caustic_set *set;
        caustic_output kind;
        int light;
        uint32_t vk_format, type_size, texel, transfer;  // transfer: 1 linear, 2 sRGB
    } cases[] = {
        {&grey_srgb(), caustic_output::frames, texture_r8, 15, 1, 1, 2},
        {&linear, caustic_output::frames, texture_r8, 9, 1, 1, 1},
        {&rgb, caustic_output::frames, texture_r8, 43, 1, 4, 2},
        {&grey_srgb(), caustic_output::frames, texture_r16f, 76, 2, 2, 1},
        {&grey_srgb(), caustic_output::frames, texture_r32f, 100, 4, 4, 1},
        {&rgb, caustic_output::frames, texture_r32f, 109, 4, 16, 1},
        {&grey_srgb(), caustic_output::height, texture_r8, 76, 2, 2, 1},
        {&grey_srgb(), caustic_output::normals, texture_r8, 37, 1, 4, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.vk_format));
        caustic_set set;
        set.caustics = c.set->caustics;
        set.out = c.set->out;
        set.out.ktx2_light = c.light;
        set.frames = c.set->frames;
        set.height_range = c.set->height_range;
        const std::vector<unsigned char> f = ktx2_file(c.kind, set);
        const unsigned char identifier[12] = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};
        ASSERT_GT(f.size(), 80u);
        EXPECT_EQ(std::memcmp(f.data(), identifier, 12), 0);
        EXPECT_EQ(u32(f, 12), c.vk_format);
        EXPECT_EQ(u32(f, 16), c.type_size);
        EXPECT_EQ(u32(f, 20), 64u);
        EXPECT_EQ(u32(f, 24), 64u);
        EXPECT_EQ(u32(f, 28), 0u);  // depth: 2-D
        EXPECT_EQ(u32(f, 32), 3u);  // a layer a frame
        EXPECT_EQ(u32(f, 36), 1u);  // faces
        const uint32_t levels = u32(f, 40);
        EXPECT_EQ(levels, 7u);      // 64 down to 1
        EXPECT_EQ(u32(f, 44), 0u);  // no supercompression
        // The data format descriptor follows the level index, and says the transfer and a sample a channel.
        const uint32_t dfd = u32(f, 48), dfd_length = u32(f, 52);
        EXPECT_EQ(dfd, 80 + 24 * levels);
        EXPECT_EQ(u32(f, dfd), dfd_length);
        EXPECT_EQ((u32(f, dfd + 12) >> 16) & 0xFF, c.transfer);
        EXPECT_EQ(u32(f, dfd + 20), c.texel);  // bytesPlane0
        const uint32_t channels = c.texel / c.type_size;
        EXPECT_EQ(dfd_length, 4 + 24 + 16 * channels);
        // Key/value data right after it, with the orientation and each frame's time (loop / frames).
        const uint32_t kvd = u32(f, 56), kvd_length = u32(f, 60);
        EXPECT_EQ(kvd, dfd + dfd_length);
        const std::string values(f.begin() + kvd, f.begin() + kvd + kvd_length);
        EXPECT_NE(values.find(std::string("KTXorientation\0rd\0", 18)), std::string::npos);
        const size_t anim = values.find(std::string("KTXanimData\0", 12));
        ASSERT_NE(anim, std::string::npos);
        const double frame_time = double(u32(f, kvd + anim + 12)) / u32(f, kvd + anim + 16);
        EXPECT_DOUBLE_EQ(frame_time, set.caustics.loop / set.caustics.frames);
        // What the sidecar would say, as one JSON object under "shimmerpool", with the texel format named.
        const size_t ours = values.find(std::string("shimmerpool\0{", 13));
        ASSERT_NE(ours, std::string::npos);
        const std::string json = values.substr(ours + 12, values.find('\0', ours + 12) - ours - 12);
        EXPECT_EQ(json.back(), '}');
        EXPECT_NE(json.find("\"frames\": 3, "), std::string::npos) << json;
        EXPECT_NE(json.find("\"texel_format\": \""), std::string::npos) << json;
        EXPECT_EQ(u64(f, 64), 0u);  // no supercompression global data
        // Each level holds every layer at its size, aligned, the smallest first and the largest last.
        const size_t alignment = std::max<size_t>(4, c.texel);
        uint64_t end = kvd + kvd_length;
        for (uint32_t l = levels; l-- > 0;) {
            const uint64_t at = u64(f, 80 + 24 * l), length = u64(f, 88 + 24 * l);
            const uint64_t side = static_cast<uint64_t>(level_side(64, static_cast<int>(l)));
            EXPECT_EQ(length, side * side * c.texel * 3) << "level " << l;
            EXPECT_EQ(u64(f, 96 + 24 * l), length);
            EXPECT_EQ(at % alignment, 0u);
            EXPECT_GE(at, end);
            EXPECT_LT(at - end, alignment);
            end = at + length;
        }
        EXPECT_EQ(end, f.size());
        // Level 0 of the second layer is the second frame: its PNG's codes, or its values as floats.
        const uint64_t level0 = u64(f, 80), layer_bytes = 64u * 64 * c.texel;
        const caustic_frame &second = set.frames[1];
        for (size_t k = 0; k < 64u * 64; k += 97) {
            const size_t at = static_cast<size_t>(level0 + layer_bytes + k * c.texel);
            if (c.kind == caustic_output::height) {
                EXPECT_EQ(f[at] | f[at + 1] << 8, to_half(second.height[k]));
            } else if (c.kind == caustic_output::frames && c.light == texture_r8) {
                EXPECT_EQ(f[at], png_codes(set, 1)[k]);
                if (c.texel == 4) {
                    EXPECT_EQ(f[at + 3], 255);
                }
            } else if (c.light == texture_r32f) {
                float v;
                std::memcpy(&v, &f[at], 4);
                EXPECT_EQ(v, second.light[k * static_cast<size_t>(second.channels)]);
            }
        }
    }
}

TEST(caustic_textures, every_mip_level_keeps_the_mean_and_tiles)
{
    // A pattern moved by 2^L texels moves level L by one texel exactly (the filter wraps round the
    // edges), and every level keeps the image's mean; 24 also halves to odd sides (3, then 1).
    for (int size : {32, 24}) {
        std::mt19937 random(size);
        std::uniform_real_distribution<float> value(0, 1);
        std::vector<float> image(static_cast<size_t>(size) * size * 2);
        for (float &v : image)
            v = value(random);
        const int shift = 8;  // level 3's texel
        std::vector<float> moved(image.size());
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
                for (int c = 0; c < 2; c++)
                    moved[(static_cast<size_t>((y + shift) % size) * size + (x + shift) % size) * 2 + c] =
                        image[(static_cast<size_t>(y) * size + x) * 2 + c];
        const std::vector<std::vector<float>> a = tiled_mips(image, size, 2), b = tiled_mips(moved, size, 2);
        ASSERT_EQ(a.size(), static_cast<size_t>(full_levels(size, size)));
        const double mean = std::accumulate(image.begin(), image.end(), 0.0) / image.size();
        for (size_t l = 0; l < a.size(); l++) {
            const int side = level_side(size, static_cast<int>(l));
            ASSERT_EQ(a[l].size(), static_cast<size_t>(side) * side * 2);
            EXPECT_NEAR(std::accumulate(a[l].begin(), a[l].end(), 0.0) / a[l].size(), mean, 1e-5) << size << " level " << l;
            if (l > 3)
                continue;
            const int s = shift >> l;
            double worst = 0;
            for (int y = 0; y < side; y++)
                for (int x = 0; x < side; x++)
                    for (int c = 0; c < 2; c++)
                        worst = std::max(worst, double(std::abs(b[l][(static_cast<size_t>((y + s) % side) * side + (x + s) % side) * 2 + c] -
                                                                a[l][(static_cast<size_t>(y) * side + x) * 2 + c])));
            EXPECT_LT(worst, 1e-5) << size << " level " << l;
        }
    }
}

TEST(caustic_textures, dds_headers_say_the_format_and_every_mip)
{
    const caustic_set &set = grey_srgb();
    const struct {
        caustic_output kind;
        const char *fourcc;
        uint32_t dxgi;
        size_t level0;  // bytes of the 64 x 64 level
        bool compressed;
    } cases[] = {
        {caustic_output::frames, "ATI1", 80, 16 * 16 * 8, true},
        {caustic_output::normals, "ATI2", 83, 16 * 16 * 16, true},
        {caustic_output::height, "o\0\0\0", 54, 64 * 64 * 2, false},  // D3DFMT_R16F, 111
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dxgi);
        size_t levels_bytes = 0;
        for (int l = 0; l < 7; l++) {
            const size_t side = static_cast<size_t>(level_side(64, l));
            levels_bytes += c.compressed ? (side + 3) / 4 * ((side + 3) / 4) * (c.level0 / 256) : side * side * 2;
        }
        for (bool array : {false, true}) {
            caustic_set one;
            one.caustics = set.caustics;
            one.out = set.out;
            one.frames = set.frames;
            const std::vector<unsigned char> f = dds_file(c.kind, one, array ? -1 : 2);
            ASSERT_GT(f.size(), 128u);
            EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "DDS ");
            EXPECT_EQ(u32(f, 4), 124u);
            const uint32_t flags = u32(f, 8);
            EXPECT_EQ(flags & 0x1007u, 0x1007u);  // caps, height, width, pixel format
            EXPECT_TRUE(flags & 0x20000u);        // a mip count
            EXPECT_TRUE(flags & (c.compressed ? 0x80000u : 0x8u));  // linear size, or pitch
            EXPECT_EQ(u32(f, 12), 64u);
            EXPECT_EQ(u32(f, 16), 64u);
            EXPECT_EQ(u32(f, 20), c.compressed ? c.level0 : 64u * 2);
            EXPECT_EQ(u32(f, 28), 7u);            // 64 down to 1
            EXPECT_EQ(u32(f, 76), 32u);
            EXPECT_EQ(u32(f, 80), 4u);            // a FourCC
            EXPECT_EQ(u32(f, 108), 0x401008u);    // texture, complex, mipmap
            if (!array) {
                EXPECT_EQ(std::string(f.begin() + 84, f.begin() + 88), std::string(c.fourcc, 4));
                EXPECT_EQ(f.size(), 128 + levels_bytes);
            } else {
                EXPECT_EQ(std::string(f.begin() + 84, f.begin() + 88), "DX10");
                EXPECT_EQ(u32(f, 128), c.dxgi);
                EXPECT_EQ(u32(f, 132), 3u);       // a 2-D texture
                EXPECT_EQ(u32(f, 140), 3u);       // a layer a frame
                EXPECT_EQ(f.size(), 148 + 3 * levels_bytes);
            }
        }
    }
}

TEST(caustic_textures, bc4_and_bc5_decode_to_the_frames_within_their_error)
{
    // BC4 of a 4 x 4 block keeps 8 values between two ends: a smooth block is off by at most half a step of
    // its range / 7, the frames' sharp lines more. Ours is held to libsquish's on the same texels.
    const caustic_set &set = grey_srgb();
    for (int f = 0; f < 3; f++) {
        SCOPED_TRACE(f);
        const std::vector<unsigned char> file = dds_file(caustic_output::frames, set, f);
        const std::vector<uint8_t> codes = png_codes(set, f);
        const error_of ours = difference(bc4_decode(file.data() + 128, 64, 64, 8), codes);
        const error_of theirs = difference(squish_bc4(codes, 64, 64), codes);
        EXPECT_LT(ours.rms, 2.0);
        EXPECT_LE(ours.max, 16);
        EXPECT_LE(ours.rms, theirs.rms);
        // The normals' x and y, as their 8-bit codes.
        const std::vector<unsigned char> normals = dds_file(caustic_output::normals, set, f);
        for (int c = 0; c < 2; c++) {
            std::vector<uint8_t> want(64 * 64);
            for (size_t k = 0; k < want.size(); k++) {
                double n[3];
                normal_at(set.frames[static_cast<size_t>(f)], k, set.out.normals_y, n);
                want[k] = static_cast<uint8_t>(std::lround(255 * (n[c] + 1) / 2));
            }
            const error_of e = difference(bc4_decode(normals.data() + 128 + 8 * c, 64, 64, 16), want);
            EXPECT_LT(e.rms, 1.5) << "channel " << c;
            EXPECT_LE(e.max, 8) << "channel " << c;
        }
    }
}

TEST(bc_compress, blocks_that_bc4_holds_exactly_come_back_exactly)
{
    // One value; two values; 0 and 255 beside others (the six-value mode's fixed ends); a ramp of eight
    // steps of 7 (the eight-value mode's own); levels smaller than a block, their edges repeated.
    const struct {
        std::vector<uint8_t> texels;
        int width, height;
    } cases[] = {
        {std::vector<uint8_t>(16, 77), 4, 4},
        {{10, 200, 10, 200, 200, 10, 200, 10, 10, 10, 200, 200, 200, 200, 10, 10}, 4, 4},
        {{0, 255, 100, 120, 0, 255, 104, 108, 0, 255, 112, 116, 0, 255, 100, 120}, 4, 4},
        {{0, 7, 14, 21, 28, 35, 42, 49, 49, 42, 35, 28, 21, 14, 7, 0}, 4, 4},
        {{3, 250, 250, 3}, 2, 2},
        {{9}, 1, 1},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}, 8, 4},
    };
    for (const auto &c : cases) {
        const std::vector<unsigned char> blocks = bc4_compress(c.texels, c.width, c.height);
        ASSERT_EQ(blocks.size(), static_cast<size_t>((c.width + 3) / 4 * ((c.height + 3) / 4) * 8));
        const std::vector<uint8_t> back = bc4_decode(blocks.data(), c.width, c.height, 8);
        if (c.width == 8) {  // a ramp over 27 in a block: within half a step of 27 / 7
            EXPECT_LE(difference(back, c.texels).max, 2);
            continue;
        }
        EXPECT_EQ(back, c.texels) << "block of " << int(c.texels[0]) << ", " << int(c.texels[1]);
    }
    // Random blocks: never worse than libsquish.
    std::mt19937 random(7);
    std::vector<uint8_t> noise(64 * 64);
    for (uint8_t &v : noise)
        v = static_cast<uint8_t>(random() % 256);
    EXPECT_LE(difference(bc4_decode(bc4_compress(noise, 64, 64).data(), 64, 64, 8), noise).rms,
              difference(squish_bc4(noise, 64, 64), noise).rms);
}

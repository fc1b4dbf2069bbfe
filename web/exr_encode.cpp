// The page's OpenEXR writer, in exr_write.cpp's place where OpenEXR is not built: the same files that
// OpenEXR writes for caustics (one part, scan lines, half or float channels, ZIP in blocks of 16 lines, the
// header's attributes), with zlib.
#include "encode/exr_write.h"
#include "encode/texel_codes.h"

#include "base/failure.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>

namespace shimmerpool {

namespace {

void put_bytes(std::vector<unsigned char> &out, const void *data, size_t size)
{
    const auto *p = static_cast<const unsigned char *>(data);
    out.insert(out.end(), p, p + size);
}
void put_int(std::vector<unsigned char> &out, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}
void put_float(std::vector<unsigned char> &out, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put_int(out, bits);
}
void put_text(std::vector<unsigned char> &out, const char *text) { put_bytes(out, text, std::strlen(text) + 1); }

// One header attribute, its type and value; OpenEXR writes them sorted by name.
struct attribute {
    std::string type;
    std::vector<unsigned char> value;
};

void put_attributes(std::vector<unsigned char> &out, const std::map<std::string, attribute> &attributes)
{
    for (const auto &a : attributes) {
        put_text(out, a.first.c_str());
        put_text(out, a.second.type.c_str());
        put_int(out, static_cast<uint32_t>(a.second.value.size()));
        put_bytes(out, a.second.value.data(), a.second.value.size());
    }
}

const int lines_per_block = 16;  // ZIP_COMPRESSION's block
const int zip_level = 4;         // OpenEXR's own default
const unsigned char zip_compression = 3;
const int half_type = 1, float_type = 2;

} // namespace

std::vector<unsigned char> exr_encode(int width, int height, const std::vector<std::string> &names,
                                      const std::vector<float> &pixels, exr_type type, const exr_tags &tags)
{
    const size_t channels = names.size();
    if (width <= 0 || height <= 0 || channels == 0 || pixels.size() != static_cast<size_t>(width) * height * channels)
        throw failure("unsupported image shape");
    // Channels in name order, as the file stores them, each with its place among the pixels' own.
    std::vector<size_t> order(channels);
    for (size_t c = 0; c < channels; c++)
        order[c] = c;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
    const bool half = type == exr_type::half;

    std::map<std::string, attribute> attributes;
    std::vector<unsigned char> v;
    for (size_t c : order) {
        put_text(v, names[c].c_str());
        put_int(v, static_cast<uint32_t>(half ? half_type : float_type));
        const unsigned char linear_and_reserved[4] = {0, 0, 0, 0};
        put_bytes(v, linear_and_reserved, 4);
        put_int(v, 1);  // x and y sampling
        put_int(v, 1);
    }
    v.push_back(0);
    attributes["channels"] = {"chlist", v};
    attributes["compression"] = {"compression", {zip_compression}};
    v.clear();
    for (uint32_t n : {0u, 0u, static_cast<uint32_t>(width - 1), static_cast<uint32_t>(height - 1)})
        put_int(v, n);
    attributes["dataWindow"] = {"box2i", v};
    attributes["displayWindow"] = {"box2i", v};
    attributes["lineOrder"] = {"lineOrder", {0}};
    v.clear();
    put_float(v, 1);
    attributes["pixelAspectRatio"] = {"float", v};
    v.clear();
    put_float(v, 0);
    put_float(v, 0);
    attributes["screenWindowCenter"] = {"v2f", v};
    v.clear();
    put_float(v, 1);
    attributes["screenWindowWidth"] = {"float", v};
    if (tags.colour) {  // Rec. 709's primaries and D65 white, as OpenEXR's default chromaticities
        v.clear();
        for (float x : {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f})
            put_float(v, x);
        attributes["chromaticities"] = {"chromaticities", v};
    }
    if (tags.fps_numerator > 0) {
        v.clear();
        put_int(v, static_cast<uint32_t>(tags.fps_numerator));
        put_int(v, tags.fps_denominator);
        attributes["framesPerSecond"] = {"rational", v};
    }
    for (const auto &t : tags.text)
        attributes[t.first] = {"string", std::vector<unsigned char>(t.second.begin(), t.second.end())};
    for (const auto &n : tags.numbers) {
        v.resize(8);
        std::memcpy(v.data(), &n.second, 8);  // little-endian, as the page's and OpenEXR's machines are
        attributes[n.first] = {"double", v};
    }
    std::vector<unsigned char> out;
    const unsigned char magic[] = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0};
    put_bytes(out, magic, sizeof magic);
    put_attributes(out, attributes);
    out.push_back(0);

    const int blocks = (height + lines_per_block - 1) / lines_per_block;
    const size_t table = out.size();
    out.resize(out.size() + 8 * static_cast<size_t>(blocks));
    std::vector<unsigned char> raw, mixed, packed;
    for (int b = 0; b < blocks; b++) {
        const int y0 = b * lines_per_block, y1 = std::min(height, y0 + lines_per_block);
        raw.clear();
        for (int y = y0; y < y1; y++)
            for (size_t c : order)
                for (int x = 0; x < width; x++) {
                    const float p = pixels[(static_cast<size_t>(y) * width + x) * channels + c];
                    if (half) {
                        const uint16_t h = to_half(std::clamp(p, -65504.0f, 65504.0f));  // half's largest finite values
                        raw.push_back(static_cast<unsigned char>(h & 0xFF));
                        raw.push_back(static_cast<unsigned char>(h >> 8));
                    } else {
                        put_float(raw, p);
                    }
                }
        // ZIP's filter: even bytes then odd bytes, then each byte as the difference from the one before.
        const size_t n = raw.size();
        mixed.resize(n);
        for (size_t k = 0; k < n; k++)
            mixed[(k & 1) ? (n + 1) / 2 + k / 2 : k / 2] = raw[k];
        for (size_t k = n - 1; k > 0; k--)
            mixed[k] = static_cast<unsigned char>(mixed[k] - mixed[k - 1] + 128);
        uLongf size = compressBound(static_cast<uLong>(n));
        packed.resize(size);
        if (compress2(packed.data(), &size, mixed.data(), static_cast<uLong>(n), zip_level) != Z_OK)
            throw failure("cannot compress");
        // A block that does not shrink is stored as it is.
        const bool stored = size >= n;
        const uint64_t at = out.size();
        for (int k = 0; k < 8; k++)
            out[table + 8 * static_cast<size_t>(b) + k] = static_cast<unsigned char>(at >> (8 * k));
        put_int(out, static_cast<uint32_t>(y0));
        put_int(out, static_cast<uint32_t>(stored ? n : size));
        if (stored)
            put_bytes(out, raw.data(), n);
        else
            put_bytes(out, packed.data(), size);
    }
    return out;
}

} // namespace shimmerpool

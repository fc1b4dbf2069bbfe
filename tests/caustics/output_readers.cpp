/*
 * Reads the tool's output files back through other programs and libraries, so that tests don't
 * depend on the writer's own idea of the format. The PNG readers report failure as an empty
 * result, while OpenEXR throws on a file it can't open or read. Shell commands leave their output
 * in scratch files, which are then read whole.
 */
#include "tests/caustics/output_readers.h"

#include "tests/test_files.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <png.h>

#include <algorithm>
#include <cstdio>

std::vector<unsigned> png_samples(const std::string &png, const char *map)
{
    const std::string raw = scratch_path("samples");
    // ImageMagick turns a gAMA 1.0 image into sRGB on the way out unless its colour space is set aside.
    const std::string space = std::string(map) == "gray" ? "Gray" : "sRGB";
    if (run_command("convert " + png + " -set colorspace " + space + " -depth 16 -endian MSB " + std::string(map) + ":" + raw) != 0)
        return {};
    const std::vector<unsigned char> b = read_bytes(raw);
    std::vector<unsigned> out;
    // The high byte comes first, as -endian MSB asks: 0x12, 0x34 gives 4660. An odd last byte is
    // dropped.
    for (size_t k = 0; k + 1 < b.size(); k += 2)
        out.push_back(b[k] * 256u + b[k + 1]);
    return out;
}

namespace {

// What touches setjmp, with nothing that needs a destructor.
bool read_chromaticities(png_structp read, png_infop info, FILE *file, double *c)
{
    // libpng reports errors by jumping back here, so this must be set before the first read. The
    // caller frees everything on either outcome.
    if (setjmp(png_jmpbuf(read)))
        return false;
    png_init_io(read, file);
    png_read_info(read, info);
    return png_get_cHRM(read, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0;
}

} // namespace

std::vector<double> png_chromaticities(const std::string &png)
{
    FILE *file = std::fopen(png.c_str(), "rb");
    if (!file)
        return {};
    png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = read ? png_create_info_struct(read) : nullptr;
    double c[8];
    // A failed allocation leaves info null and skips the read; the cleanup below accepts null
    // pointers.
    const bool found = info && read_chromaticities(read, info, file, c);
    png_destroy_read_struct(&read, &info, nullptr);
    std::fclose(file);
    return found ? std::vector<double>(c, c + 8) : std::vector<double>();
}

std::string png_chunks(const std::string &png)
{
    const std::vector<unsigned char> b = read_bytes(png);
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (b.size() < 8 || !std::equal(signature, signature + 8, b.begin()))
        return "";
    std::string out, last;
    // A chunk is length, type, data and checksum, 12 bytes besides the data: IHDR with 13 bytes at
    // 8 leads to the next at 33. A length past the file's end stops the loop after its type is
    // listed; checksums aren't compared.
    for (size_t at = 8; at + 12 <= b.size();) {
        const size_t length = (size_t(b[at]) << 24) | (size_t(b[at + 1]) << 16) | (size_t(b[at + 2]) << 8) | b[at + 3];
        const std::string type(b.begin() + static_cast<long>(at) + 4, b.begin() + static_cast<long>(at) + 8);
        if (type != last)
            out += (out.empty() ? "" : " ") + type;
        last = type;
        at += 12 + length;
    }
    return out;
}

std::vector<float> exr_channels(const std::string &exr, const std::vector<std::string> &names, int &width, int &height)
{
    Imf::InputFile file(exr.c_str());
    const Imath::Box2i window = file.header().dataWindow();
    // The data window includes both ends, so 0 to 7 is 8 pixels.
    width = window.max.x - window.min.x + 1;
    height = window.max.y - window.min.y + 1;
    const size_t channels = names.size();
    std::vector<float> out(static_cast<size_t>(width) * height * channels);
    Imf::FrameBuffer buffer;
    for (size_t c = 0; c < channels; c++) {
        // OpenEXR would fill an absent channel with zeros rather than fail. The width and height
        // are already set by then.
        if (!file.header().channels().findChannel(names[c]))
            return {};
        // With three channels, the second starts one float in and steps 12 bytes a pixel.
        // Half-float channels are converted on reading.
        buffer.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char *>(out.data() + c), sizeof(float) * channels,
                                           sizeof(float) * channels * width));
    }
    file.setFrameBuffer(buffer);
    file.readPixels(window.min.y, window.max.y);
    return out;
}

std::string command_output(const std::string &command)
{
    const std::string out = scratch_path("command-output");
    // The parentheses send the output of a whole && chain to the file, not just that of its last
    // command.
    run_command("(" + command + ") > " + out);
    return read_text(out);
}

std::string run_into(const std::string &name, const std::string &options)
{
    const std::string top = scratch_path(name);
    // Running inside the new folder makes relative paths in the options land there. Only the
    // tool's error stream joins the captured text.
    return command_output("rm -rf " + top + " && mkdir " + top + " && cd " + top + " && " + quoted(SHIMMERPOOL_ASSET_TOOL) + " " +
                          options + " 2>&1");
}

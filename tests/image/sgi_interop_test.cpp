// Files made by netpbm and ImageMagick, read here; files written here, read by them.
// Both tools keep an image's top row last in the file, so their decode is our buffer upside down.
#include "image/sgi_write.h"
#include "image/texture_images.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

using namespace shimmerpool;

using bytes = std::vector<unsigned char>;

namespace {

// The pixel count is width * height * channels. A default image is empty and stands for a file
// that could not be read.
struct image {
    int width = 0, height = 0, channels = 0;
    bytes pixels;  // interleaved, top row first
};

// Reads P5, P6 and P7 files with a maxval of 255.
image read_pnm(const std::string &path)
{
    const bytes f = read_bytes(path);
    image im;
    // Only the first 200 bytes are searched as text, so the whole header must fit in them.
    std::string text(f.begin(), f.begin() + std::min<size_t>(f.size(), 200));
    size_t header_end = 0;
    if (text.compare(0, 2, "P7") == 0) {
        // "ENDHDR\n" is 7 characters long, so this is the first pixel byte. The word loop below
        // passes over keys it doesn't know, and their values, one word at a time.
        header_end = text.find("ENDHDR\n") + 7;
        std::istringstream in(text.substr(0, header_end));
        std::string key;
        while (in >> key) {
            if (key == "WIDTH") in >> im.width;
            else if (key == "HEIGHT") in >> im.height;
            else if (key == "DEPTH") in >> im.channels;
        }
    } else if (text.compare(0, 2, "P5") == 0 || text.compare(0, 2, "P6") == 0) {
        im.channels = text[1] == '5' ? 1 : 3;
        std::istringstream in(text.substr(2));
        int maxval = 0;
        in >> im.width >> im.height >> maxval;
        // The stream starts after the two magic characters, hence the 2, and one whitespace byte
        // follows the maxval, hence the 1. For "P5\n157 41\n255\n" tellg gives 11 and the pixels
        // start at 14.
        header_end = 2 + static_cast<size_t>(in.tellg()) + 1;
    } else {
        return im;
    }
    im.pixels.assign(f.begin() + static_cast<long>(header_end), f.end());
    return im;
}

void write_pnm(const std::string &path, const image &im)
{
    // P5 and P6 hold only one and three channels, so four channels need the P7 form with its named
    // fields.
    std::string head;
    if (im.channels == 4)
        head = "P7\nWIDTH " + std::to_string(im.width) + "\nHEIGHT " + std::to_string(im.height) +
               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    else
        head = std::string(im.channels == 1 ? "P5\n" : "P6\n") + std::to_string(im.width) + " " +
               std::to_string(im.height) + "\n255\n";
    bytes out(head.begin(), head.end());
    out.insert(out.end(), im.pixels.begin(), im.pixels.end());
    write_bytes(path, out);
}

// Runs of several lengths, smooth ramps and noise, so both packet kinds appear.
image test_image(int width, int height, int channels)
{
    image im{width, height, channels, bytes(static_cast<size_t>(width) * height * channels)};
    // A fixed seed gives the same image in each run, so a failure can be repeated.
    unsigned seed = 12345;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < channels; c++) {
                seed = seed * 1103515245u + 12345u;
                unsigned char v;
                // The left third makes runs: channel 0 changes every 3 pixels, channel 3 every 6,
                // and adding y makes neighbouring rows differ. The middle third rises by 3 per
                // pixel and is shifted by 50 per channel, so exchanged channels show. The right
                // third is noise from the generator's higher bits, as its low bits repeat quickly.
                if (x < width / 3)
                    v = static_cast<unsigned char>((x / (c + 3)) * 40 + y);
                else if (x < 2 * width / 3)
                    v = static_cast<unsigned char>(x * 3 + c * 50);
                else
                    v = static_cast<unsigned char>(seed >> 16);
                im.pixels[(static_cast<size_t>(y) * width + x) * channels + c] = v;
            }
    return im;
}

// Our loader's buffer for path, as an image of 1 or 3 channels with the file's row 0 first.
image load_ours(const std::string &path, int channels)
{
    image im;
    unsigned char *b = channels == 1 ? load_gray_image(path.c_str(), &im.width, &im.height)
                                     : load_rgb_image(path.c_str(), &im.width, &im.height);
    if (!b)
        return im;
    // Four becomes three, because load_rgb_image drops the fourth channel. When loading fails,
    // channels stays 0 and the comparison with a real image fails.
    im.channels = channels == 1 ? 1 : 3;
    im.pixels.assign(b, b + static_cast<size_t>(im.width) * im.height * im.channels);
    free(b);
    return im;
}

image flipped(const image &im)
{
    image out = im;
    const size_t row = static_cast<size_t>(im.width) * im.channels;
    // Row y comes from row height - 1 - y. Flipping twice restores the image, so one function
    // serves for both directions of the comparison.
    for (int y = 0; y < im.height; y++)
        memcpy(&out.pixels[y * row], &im.pixels[(im.height - 1 - y) * row], row);
    return out;
}

image first_three_channels(const image &im)
{
    if (im.channels != 4)
        return im;
    image out{im.width, im.height, 3, {}};
    // The end of each copied range is the pixel's alpha value, an element that exists even for the
    // last pixel.
    for (size_t p = 0; p < im.pixels.size() / 4; p++)
        out.pixels.insert(out.pixels.end(), &im.pixels[p * 4], &im.pixels[p * 4 + 3]);
    return out;
}

void expect_same(const image &a, const image &b, const std::string &what)
{
    EXPECT_EQ(a.width, b.width) << what;
    EXPECT_EQ(a.height, b.height) << what;
    EXPECT_EQ(a.channels, b.channels) << what;
    // Compared as a whole inside EXPECT_TRUE, so a mismatch prints the description and not
    // thousands of byte values.
    EXPECT_TRUE(a.pixels == b.pixels) << what;
}

const char *imagemagick = "/usr/bin/convert";

} // namespace

TEST(sgi_interop, files_from_netpbm_decode_to_what_netpbm_decodes)
{
    for (int channels : {1, 3}) {
        const image source = test_image(157, 41, channels);
        const std::string in = scratch_path(channels == 1 ? "np.pgm" : "np.ppm");
        write_pnm(in, source);
        for (const char *mode : {"-rle", "-verbatim"}) {
            const std::string sgi = scratch_path("np.sgi"), back = scratch_path("np-back.pnm");
            // Fatal, since without this file the later steps would have nothing to read, or would
            // read what the previous mode left under the same name.
            ASSERT_EQ(run_command(std::string("pnmtosgi ") + mode + " " + in + " > " + sgi + " 2>/dev/null"), 0);
            ASSERT_EQ(run_command("sgitopnm " + sgi + " > " + back + " 2>/dev/null"), 0);
            const image ours = flipped(load_ours(sgi, channels));
            // Checked against the tool's own decode and then against the source pixels, which also
            // catches a value changed while the file was being written.
            expect_same(ours, read_pnm(back), std::string("netpbm ") + mode);
            expect_same(ours, source, std::string("the pixels netpbm stored, ") + mode);
        }
    }
}

TEST(sgi_interop, files_from_imagemagick_decode_to_what_imagemagick_decodes)
{
    struct row {
        int channels;
        const char *options;
    };
    const row rows[] = {
        {1, "-type Grayscale -compress RLE"}, {1, "-type Grayscale -compress None"},
        {3, "-compress RLE"}, {3, "-compress None"},
        {4, "-compress RLE"}, {4, "-compress None"},
    };
    for (const row &r : rows) {
        const image source = test_image(131, 37, r.channels);
        const std::string in = scratch_path(r.channels == 1 ? "im.pgm" : r.channels == 3 ? "im.ppm" : "im.pam");
        write_pnm(in, source);
        const std::string sgi = scratch_path("im.sgi"), back = scratch_path("im-back.pnm");
        const std::string what = std::to_string(r.channels) + " channels, " + r.options;
        ASSERT_EQ(run_command(std::string(imagemagick) + " " + in + " " + r.options + " " + sgi), 0) << what;
        const bytes file = read_bytes(sgi);
        ASSERT_GE(file.size(), 12u);
        // Byte 11 is the low byte of the channel count. It proves the tool kept the count asked
        // for; a gray image stored as three channels, for example, would test a different case
        // from the one named.
        ASSERT_EQ(file[11], r.channels) << what;
        const char *format = r.channels == 1 ? "pgm:" : r.channels == 3 ? "ppm:" : "ppm:";
        // The depth of 8 keeps one byte per value, which read_pnm relies on. A four-channel file
        // is written as PPM, which has no alpha, to match the three channels of load_ours.
        ASSERT_EQ(run_command(std::string(imagemagick) + " " + sgi + " -depth 8 " + format + back), 0) << what;
        const image ours = flipped(load_ours(sgi, r.channels));
        expect_same(ours, read_pnm(back), "ImageMagick, " + what);
        expect_same(ours, first_three_channels(source), "the pixels ImageMagick stored, " + what);
    }
}

TEST(sgi_interop, files_we_write_are_read_back_by_both_tools)
{
    for (int channels : {1, 3, 4}) {
        const image source = test_image(203, 29, channels);
        // The source's first row is written as the file's row 0, which the tools take as the
        // bottom, so they return it upside down.
        const image expected = flipped(first_three_channels(source));
        for (bool rle : {true, false}) {
            const std::string what = std::to_string(channels) + " channels, " + (rle ? "RLE" : "verbatim");
            const std::string sgi = scratch_path("ours.sgi");
            ASSERT_TRUE(sgi_write(sgi, source.pixels.data(), source.width, source.height, channels, rle));
            const std::string np = scratch_path("ours-np.pnm"), im = scratch_path("ours-im.pnm");
            ASSERT_EQ(run_command("sgitopnm " + sgi + " > " + np + " 2>/dev/null"), 0) << what;
            expect_same(read_pnm(np), expected, "netpbm reads " + what);
            const char *format = channels == 1 ? "pgm:" : "ppm:";
            ASSERT_EQ(run_command(std::string(imagemagick) + " " + sgi + " -depth 8 " + format + im), 0) << what;
            expect_same(read_pnm(im), expected, "ImageMagick reads " + what);
            // The comparisons above leave alpha out, so only this one shows that the fourth plane
            // was written correctly. PAM is used because it can carry it.
            if (channels == 4) {
                const std::string alpha = scratch_path("ours-alpha.pam");
                ASSERT_EQ(run_command(std::string(imagemagick) + " " + sgi + " -depth 8 pam:" + alpha), 0);
                expect_same(read_pnm(alpha), flipped(source), "ImageMagick reads the alpha of " + what);
            }
        }
    }
}

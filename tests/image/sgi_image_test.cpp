// The SGI reader and loaders on small hand-made files.
#include "image/sgi_image.h"
#include "image/sgi_write.h"
#include "image/texture_images.h"
#include "tests/exit_capture.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

using namespace shimmerpool;

using bytes = std::vector<unsigned char>;

namespace {

// The loaders hand out memory that is released with free, not delete, so a plain unique_ptr would
// be wrong. A null result needs no special care, since unique_ptr calls its deleter only for a
// non-null pointer.
struct freer {
    void operator()(unsigned char *p) const { free(p); }
};
using buffer = std::unique_ptr<unsigned char, freer>;

// A 512-byte header with storage kind, bytes per value and the three sizes.
bytes header(int storage, int bpc, int width, int height, int channels)
{
    // Bytes not set here stay zero. The multi-byte fields are big-endian: a width of 300 becomes
    // 0x01, 0x2C in bytes 6 and 7. Sizes must fit 16 bits, as higher bits are cut off.
    bytes h(512, 0);
    h[0] = 0x01;
    h[1] = 0xDA;
    h[2] = static_cast<unsigned char>(storage);
    h[3] = static_cast<unsigned char>(bpc);
    h[5] = 3;
    h[6] = static_cast<unsigned char>(width >> 8);
    h[7] = static_cast<unsigned char>(width);
    h[8] = static_cast<unsigned char>(height >> 8);
    h[9] = static_cast<unsigned char>(height);
    h[10] = static_cast<unsigned char>(channels >> 8);
    h[11] = static_cast<unsigned char>(channels);
    return h;
}

// Writes v big-endian over four bytes that must already exist, because b is not grown. 0x01020304
// is stored as 01 02 03 04 whatever the byte order of the host.
void put32(bytes &b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        b[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

// An RLE file of one channel whose rows are the given stored bytes, laid out after the tables.
bytes rle_file(int width, const std::vector<bytes> &rows)
{
    const int height = static_cast<int>(rows.size());
    bytes f = header(1, 1, width, height, 1);
    // Room for both tables, 4 bytes per row each, has to be there before the first row is
    // appended, because the loop takes the current end of the file as the row's offset.
    f.resize(512 + 8 * rows.size(), 0);
    for (size_t y = 0; y < rows.size(); y++) {
        // Offset first, then the row's bytes: after the insert, f.size() would already point past
        // this row. With two rows of 3 bytes the tables end at 528, the rows start at 528 and 531,
        // and the file is 534 bytes long.
        put32(f, 512 + 4 * y, static_cast<uint32_t>(f.size()));
        put32(f, 512 + 4 * rows.size() + 4 * y, static_cast<uint32_t>(rows[y].size()));
        f.insert(f.end(), rows[y].begin(), rows[y].end());
    }
    return f;
}

// The file is written before its path is returned, so a call can stand directly in a loader's
// argument. Calls with the same name reuse one path, so each file is read before the next is
// written.
std::string file_with(const std::string &name, const bytes &content)
{
    const std::string path = scratch_path(name);
    write_bytes(path, content);
    return path;
}

bytes read_row(const std::string &path, unsigned row, unsigned channel, unsigned char fill = 0xEE)
{
    sgi_image *image = sgi_open(path.c_str());
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void. The empty row returned instead then fails the caller's comparison.
    EXPECT_NE(image, nullptr);
    if (!image)
        return {};
    // The fill value marks pixels the decoder did not write, so a row that ends early can be told
    // from one that decoded to zeros.
    bytes out(image->width, fill);
    sgi_read_row(image, out.data(), row, channel);
    sgi_close(image);
    return out;
}

} // namespace

TEST(sgi_rle, packets_decode_runs_literals_and_stop_at_a_zero_count)
{
    struct row {
        const char *what;
        int width;
        bytes stored;
        bytes expected;
    };
    // The high bit of a packet's first byte selects literals, the low seven bits are the count. In
    // the first row 0x03 0x41 repeats 0x41 three times, 0x82 copies the two bytes 0x10 and 0x20,
    // and 0x00 ends. In the second, 0x80 has a count of zero, so the run 0x03 0x09 behind it must
    // not be decoded.
    const row rows[] = {
        {"run of 3, two literals, end", 5, {0x03, 0x41, 0x82, 0x10, 0x20, 0x00}, {0x41, 0x41, 0x41, 0x10, 0x20}},
        {"0x80 ends the row like 0x00", 5, {0x02, 0x07, 0x80, 0x03, 0x09}, {0x07, 0x07, 0xEE, 0xEE, 0xEE}},
        {"short row keeps the rest", 6, {0x81, 0x05, 0x00}, {0x05, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const row &r : rows) {
        const std::string path = file_with("packets.bw", rle_file(r.width, {r.stored}));
        EXPECT_EQ(read_row(path, 0, 0), r.expected) << r.what;
    }
}

TEST(sgi_rle, the_longest_run_and_literal_packets)
{
    // 0xFF is the literal flag with the largest count, 127. Its bytes are 0 to 126, so each
    // decoded value equals its position. The other row uses 0x7F, the longest run.
    bytes literal = {0xFF};
    for (int k = 0; k < 127; k++)
        literal.push_back(static_cast<unsigned char>(k));
    literal.push_back(0);
    const std::string path = file_with("long.bw", rle_file(254, {{0x7F, 0x33, 0x00}, literal}));
    // The image is twice as wide as the packets, so the right half of each row must keep the fill
    // of 0. A packet decoded one byte too long or too short shows at index 127 or 126.
    EXPECT_EQ(read_row(path, 0, 0, 0), [] { bytes b(127, 0x33); b.resize(254, 0); return b; }());
    const bytes second = read_row(path, 1, 0, 0);
    for (int k = 0; k < 127; k++)
        EXPECT_EQ(second[k], k);
    EXPECT_EQ(second[127], 0);
}

TEST(sgi_rle, table_index_is_row_plus_channel_times_height)
{
    // 64 rows, 3 channels: row 0 of channel 2 is entry 128; offsets 512..1279, lengths 1280..2047.
    bytes f = header(1, 1, 2, 64, 3);
    f.resize(2048, 0);
    // Each of the 192 entries gets a row of its own, a run of two pixels whose value is the
    // entry's number. Any pixel read back therefore names the table entry that was used, and 192
    // still fits in one byte.
    for (uint32_t e = 0; e < 192; e++) {
        put32(f, 512 + 4 * e, static_cast<uint32_t>(f.size()));
        put32(f, 1280 + 4 * e, 3);
        f.insert(f.end(), {0x02, static_cast<unsigned char>(e), 0x00});
    }
    const std::string path = file_with("tables.rgb", f);
    sgi_image *image = sgi_open(path.c_str());
    ASSERT_NE(image, nullptr);
    // Each stored row takes 3 bytes, so entry 128 starts at 2048 + 384 = 2432. The open image must
    // hold the tables as host integers, already converted from the file's big-endian order.
    EXPECT_EQ(image->row_offset_table[128], 2048u + 3 * 128);
    EXPECT_EQ(image->row_length_table[191], 3u);
    sgi_close(image);
    // Row 0 of channel 2 is entry 0 + 2 * 64 = 128, and row 63 of channel 1 is entry 63 + 64 =
    // 127. Swapping row and channel in the formula would give other values.
    EXPECT_EQ(read_row(path, 0, 2), (bytes{128, 128}));
    EXPECT_EQ(read_row(path, 63, 1), (bytes{127, 127}));
    // Any order, any number of times: the same bytes.
    EXPECT_EQ(read_row(path, 0, 2), (bytes{128, 128}));
}

TEST(sgi_verbatim, row_y_of_channel_z_starts_at_512_plus_y_plus_z_height_times_width)
{
    // Every byte of the file differs from its neighbours, so each row read shows where it was read.
    struct shape {
        int width, height, channels;
    };
    // The largest shape has 16 * 8 * 2 = 256 values, exactly what one byte can number without
    // repeating. A bigger shape would let two places in the file look alike.
    for (const shape sh : {shape{16, 8, 2}, shape{5, 3, 3}, shape{7, 1, 4}}) {
        bytes f = header(0, 1, sh.width, sh.height, sh.channels);
        const int n = sh.width * sh.height * sh.channels;
        for (int k = 0; k < n; k++)
            f.push_back(static_cast<unsigned char>(k));
        const std::string path = file_with("verbatim.bw", f);
        for (int z = 0; z < sh.channels; z++)
            for (int y = 0; y < sh.height; y++) {
                // For the 16x8x2 shape, row 3 of channel 1 starts at 512 + (3 + 8) * 16 = 688: all
                // rows of one channel come before the first row of the next.
                const size_t at = 512 + static_cast<size_t>(y + z * sh.height) * sh.width;
                EXPECT_EQ(read_row(path, y, z), bytes(f.begin() + at, f.begin() + at + sh.width))
                    << sh.width << "x" << sh.height << "x" << sh.channels << ", row " << y << " of channel " << z;
            }
    }
}

TEST(sgi_header, storage_kinds_other_than_one_are_verbatim_and_the_magic_is_not_checked)
{
    // With each of these kinds the four bytes straight after the header must come back as the
    // pixels, with no tables looked for in between.
    for (int storage : {0, 2, 7, 0xFF}) {
        bytes f = header(storage, 1, 4, 1, 1);
        f[0] = f[1] = 0;  // no magic number
        f.insert(f.end(), {9, 8, 7, 6});
        EXPECT_EQ(read_row(file_with("kind.bw", f), 0, 0), (bytes{9, 8, 7, 6})) << storage;
    }
}

TEST(sgi_header, missing_and_short_files_give_none)
{
    EXPECT_EQ(sgi_open(scratch_path("not-there.bw").c_str()), nullptr);
    EXPECT_EQ(sgi_open(file_with("empty.bw", {}).c_str()), nullptr);
    bytes twelve = header(0, 1, 4, 4, 1);
    twelve.resize(12);
    EXPECT_EQ(sgi_open(file_with("twelve.bw", twelve).c_str()), nullptr);
    bytes tables_cut = header(1, 1, 4, 4, 1);
    // Four rows of one channel need 2 * 4 * 4 = 32 bytes of tables. The file ends one byte before
    // that, at 543 instead of 544.
    tables_cut.resize(512 + 8 * 4 - 1, 0);
    EXPECT_EQ(sgi_open(file_with("tables-cut.bw", tables_cut).c_str()), nullptr);
    // The -1 values can't come from a file, so they show whether the loader touched its outputs.
    // The file is the one written just above under the same name.
    int w = -1, h = -1;
    EXPECT_EQ(load_gray_image(scratch_path("tables-cut.bw").c_str(), &w, &h), nullptr);
    EXPECT_EQ(w, -1);  // nothing stored when the file cannot be opened
}

TEST(sgi_damage, rows_stay_inside_their_buffers)
{
    struct row {
        const char *what;
        bytes stored;
        bytes expected;
    };
    // All rows are decoded to a width of 4 through the loader, where pixels the packets don't
    // supply come out as 0. In the third case 0x84 promises four literals but the row stores only
    // 1 and 2, so the result is 1, 2, 0, 0. The first two cases check the other limit, the end of
    // the row.
    const row rows[] = {
        {"run past the width", {0x7F, 0x44, 0x00}, bytes(4, 0x44)},
        {"literal past the width", {0x86, 1, 2, 3, 4, 5, 6, 0x00}, {1, 2, 3, 4}},
        {"literal past the stored bytes", {0x84, 1, 2}, {1, 2, 0, 0}},
        {"no terminating zero", {0x02, 0x09}, {9, 9, 0, 0}},
        {"run byte missing", {0x01, 0x05, 0x03}, {5, 0, 0, 0}},
        {"empty row", {}, {0, 0, 0, 0}},
    };
    for (const row &r : rows) {
        int w = 0, h = 0;
        buffer b(load_gray_image(file_with("damaged.bw", rle_file(4, {r.stored})).c_str(), &w, &h));
        // Fatal, because the next line reads through the pointer.
        ASSERT_NE(b, nullptr) << r.what;
        EXPECT_EQ(bytes(b.get(), b.get() + 4), r.expected) << r.what;
    }
}

TEST(sgi_damage, a_row_length_past_the_end_of_the_file_is_cut_to_it)
{
    bytes f = rle_file(4, {{0x04, 0x01, 0x00}, {0x04, 0x02, 0x00}});
    // With two rows the length table starts at 520. Row 0 starts at 528, and 528 + 0xFFFFFFFF
    // would wrap to 527 in 32 bits, so a sum of that width would make the row look as if it
    // fitted.
    put32(f, 512 + 8 + 0, 0xFFFFFFFFu);  // row 0 claims a huge length
    int w = 0, h = 0;
    buffer b(load_gray_image(file_with("long.bw", f).c_str(), &w, &h));
    ASSERT_NE(b, nullptr);
    // Row 0 now also covers the bytes of row 1, yet its first packet already fills the width. Row
    // 1 must be unaffected.
    EXPECT_EQ(bytes(b.get(), b.get() + 8), (bytes{1, 1, 1, 1, 2, 2, 2, 2}));
}

TEST(sgi_damage, a_row_that_starts_past_the_end_of_the_file_refuses_the_image)
{
    struct row_start {
        const char *what;
        uint32_t offset;  // of row 1; row 0 and the file stay as they are
        bool opens;
    };
    const bytes good = rle_file(4, {{0x04, 0x01, 0x00}, {0x04, 0x02, 0x00}});
    // The file is 512 + 16 + 6 = 534 bytes long. Offset 533 is its last byte, a 0x00 that merely
    // ends the row at once, so the image opens; 534 is the first offset to be refused.
    const row_start cases[] = {
        {"last byte of the file", static_cast<uint32_t>(good.size() - 1), true},
        {"just past the end", static_cast<uint32_t>(good.size()), false},
        {"far past the end", 0xFFFFFF00u, false},
    };
    for (const row_start &c : cases) {
        bytes f = good;
        put32(f, 512 + 4, c.offset);
        int w = 0, h = 0;
        EXPECT_EQ(buffer(load_gray_image(file_with("far.bw", f).c_str(), &w, &h)) != nullptr, c.opens) << c.what;
    }
    // A file cut inside its rows; and a height that lies, so that row bytes are read as table entries.
    bytes cut = good;
    // Dropping 3 bytes removes the whole of row 1. Its offset, 531, is then exactly the new file
    // size, the same limit as in the second case above.
    cut.resize(cut.size() - 3);
    EXPECT_EQ(sgi_open(file_with("cut.bw", cut).c_str()), nullptr);
    // Three rows need 24 bytes of tables. All six entries are filled with values above a billion,
    // so every offset lies far beyond the 4096 bytes of the file.
    bytes taller = header(1, 1, 4, 3, 1);
    taller.resize(512 + 24, 0);
    for (size_t k = 0; k < 6; k++)
        put32(taller, 512 + 4 * k, 0x41424344u + static_cast<uint32_t>(k));
    taller.resize(4096, 0x41);
    EXPECT_EQ(sgi_open(file_with("taller.bw", taller).c_str()), nullptr);
}

TEST(sgi_damage, a_verbatim_image_needs_every_value_in_the_file)
{
    struct verbatim {
        int width, height, channels;
        size_t stored;  // bytes after the header
        bool opens;
    };
    // The file must hold width * height * channels values: 4 * 3 * 1 = 12 opens, 11 does not. The
    // last case asks for about 2.8e14 bytes, so the product needs more than 32 bits.
    const verbatim cases[] = {
        {4, 3, 1, 12, true},
        {4, 3, 1, 11, false},
        {4, 3, 1, 6, false},           // one and a half rows of three
        {2, 1, 4, 8, true},
        {2, 1, 4, 7, false},           // the fourth channel counts, though the loaders drop it
        {65535, 65535, 1, 0, false},   // 4 GB claimed by a 512-byte file
        {65535, 16384, 3, 500, false},
        {65535, 65535, 65535, 4096, false},
    };
    for (const verbatim &v : cases) {
        bytes f = header(0, 1, v.width, v.height, v.channels);
        f.resize(512 + v.stored, 7);
        const std::string path = file_with("verbatim-size.sgi", f);
        sgi_image *image = sgi_open(path.c_str());
        EXPECT_EQ(image != nullptr, v.opens) << v.width << "x" << v.height << "x" << v.channels << ", " << v.stored;
        // Also reached with null when the file was refused, so sgi_close has to accept that.
        sgi_close(image);
        int w = 0, h = 0;
        buffer b(v.channels == 1 ? load_gray_image(path.c_str(), &w, &h) : load_rgb_image(path.c_str(), &w, &h));
        EXPECT_EQ(b != nullptr, v.opens) << v.width << "x" << v.height << "x" << v.channels << ", " << v.stored;
    }
}

TEST(sgi_damage, a_stored_row_is_cut_to_the_row_buffer)
{
    // Width 4: the row buffer holds 256 x 4 bytes. The row claims 0xFFFFFFFF bytes and the file has
    // 3000 behind its offset, more than the buffer; only the buffer's worth may be read into it.
    bytes row(3000, 0x81);
    // Each pair is a literal packet of one byte, 0x81 and then its odd index. The first four pairs
    // give the pixels 1, 3, 5, 7 and fill the row; the rest only makes the stored row longer than
    // the buffer.
    for (size_t k = 1; k < row.size(); k += 2)
        row[k] = static_cast<unsigned char>(k);
    bytes f = rle_file(4, {row});
    put32(f, 512 + 4, 0xFFFFFFFFu);
    int w = 0, h = 0;
    buffer b(load_gray_image(file_with("long-row.bw", f).c_str(), &w, &h));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(bytes(b.get(), b.get() + 4), (bytes{1, 3, 5, 7}));
}

TEST(sgi_damage, tables_a_small_file_cannot_hold_are_never_allocated)
{
    // 65,535 rows of 65,535 channels: tables of 17 GB each. The file's size refuses them before any
    // memory is asked for; here the process may not grow past 4 GiB, which would show as the
    // out-of-memory message and status 1.
    bytes f = header(1, 1, 4, 65535, 65535);
    f.resize(4096, 0);
    const std::string path = file_with("huge-tables.bw", f);
    // The limit is set in the child that EXPECT_EXIT starts, so the other tests keep their address
    // space. Status 2 means that the file was opened, distinct from the 1 of running out of
    // memory, and standard error must stay empty.
    EXPECT_EXIT(
        {
            limit_address_space(4ull << 30);
            _exit(sgi_open(path.c_str()) == nullptr ? 0 : 2);
        },
        testing::ExitedWithCode(0), testing::Eq(""));
}

TEST(sgi_loaders, gray_image_keeps_row_order_and_reports_its_size)
{
    bytes f = header(0, 1, 4, 2, 1);
    f.insert(f.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    int w = 0, h = 0;
    buffer b(load_gray_image(file_with("gray.bw", f).c_str(), &w, &h));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    // The rows are not turned upside down: the file's row 0 comes first in the buffer.
    EXPECT_EQ(bytes(b.get(), b.get() + 8), (bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(sgi_loaders, rgb_interleaves_and_drops_the_fourth_channel)
{
    bytes three = header(0, 1, 2, 1, 3);
    // The file stores whole planes: red 10, 20, then green 30, 40, then blue 50, 60. The first
    // pixel is therefore 10, 30, 50. The 99 and 77 of the fourth plane must not appear.
    three.insert(three.end(), {10, 20, 30, 40, 50, 60});
    bytes four = header(0, 1, 2, 1, 4);
    four.insert(four.end(), {10, 20, 30, 40, 50, 60, 99, 77});
    int w = 0, h = 0;
    buffer a(load_rgb_image(file_with("three.rgb", three).c_str(), &w, &h));
    buffer b(load_rgb_image(file_with("four.rgba", four).c_str(), &w, &h));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(bytes(a.get(), a.get() + 6), (bytes{10, 30, 50, 20, 40, 60}));
    EXPECT_EQ(bytes(b.get(), b.get() + 6), (bytes{10, 30, 50, 20, 40, 60}));
}

TEST(sgi_loaders, channel_counts_and_two_byte_values_are_refused)
{
    struct row {
        int channels, bpc;
        bool gray, rgb;
    };
    const row rows[] = {
        {1, 1, true, false}, {2, 1, false, false}, {3, 1, false, true},
        {4, 1, false, true}, {5, 1, false, false}, {1, 2, false, false}, {3, 2, false, false},
    };
    for (const row &r : rows) {
        bytes f = header(0, r.bpc, 2, 2, r.channels);
        // A 2x2 image needs 4 * channels * bpc bytes and gets twice that, so a refusal here comes
        // from the channel count or value size and not from a short file.
        f.resize(f.size() + 8 * r.channels * r.bpc, 1);
        const std::string path = file_with("count.sgi", f);
        int w = 0, h = 0;
        buffer g(load_gray_image(path.c_str(), &w, &h));
        buffer c(load_rgb_image(path.c_str(), &w, &h));
        EXPECT_EQ(g != nullptr, r.gray) << r.channels << " channels, " << r.bpc << " bytes";
        EXPECT_EQ(c != nullptr, r.rgb) << r.channels << " channels, " << r.bpc << " bytes";
        // The width is stored even in the rows both loaders refuse: the file did open, unlike the
        // missing one that leaves -1.
        EXPECT_EQ(w, 2);
    }
}

TEST(sgi_loaders, planes_to_rgb_interleaves_count_pixels)
{
    const unsigned char r[] = {1, 2}, g[] = {3, 4}, b[] = {5, 6};
    // Two pixels fill six bytes; the seventh is a guard that shows a write past the end.
    unsigned char out[7] = {0, 0, 0, 0, 0, 0, 0xAB};
    planes_to_rgb(r, g, b, out, 2);
    EXPECT_EQ(bytes(out, out + 7), (bytes{1, 3, 5, 2, 4, 6, 0xAB}));
    unsigned char untouched[3] = {0xAB, 0xAB, 0xAB};
    planes_to_rgb(r, g, b, untouched, 0);
    EXPECT_EQ(bytes(untouched, untouched + 3), bytes(3, 0xAB));
}

TEST(sgi_byte_order, swaps_build_values_from_big_endian_bytes)
{
    uint16_t a[2];
    // Copied as raw bytes, the way they would lie in a file. A little-endian host would read the
    // first pair as 0x0201 without the swap.
    memcpy(a, "\x01\x02\xFF\x00", 4);
    swap_be16_array(a, 2);
    EXPECT_EQ(a[0], 0x0102);
    EXPECT_EQ(a[1], 0xFF00);
    uint32_t b[1];
    memcpy(b, "\x80\x01\x02\x03", 4);
    swap_be32_array(b, 1);
    EXPECT_EQ(b[0], 0x80010203u);
    swap_be32_array(b, 0);
    EXPECT_EQ(b[0], 0x80010203u);
}

TEST(sgi_writer, round_trips_through_the_reader_in_both_storage_kinds)
{
    // 300 needs both bytes of the width field and is more than one packet can cover.
    const int w = 300, h = 5;
    for (int channels : {1, 3, 4}) {
        bytes pixels(static_cast<size_t>(w) * h * channels);
        // With one channel this gives four values of 200 followed by three others: k = 4, 5, 6
        // become 18, 23, 27.
        for (size_t k = 0; k < pixels.size(); k++)
            pixels[k] = static_cast<unsigned char>(k % 7 < 4 ? 200 : (k * 37) >> 3);  // runs and noise
        for (bool rle : {false, true}) {
            const std::string path = scratch_path("round.sgi");
            ASSERT_TRUE(sgi_write(path, pixels.data(), w, h, channels, rle));
            int rw = 0, rh = 0;
            buffer b(channels == 1 ? load_gray_image(path.c_str(), &rw, &rh) : load_rgb_image(path.c_str(), &rw, &rh));
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(rw, w);
            EXPECT_EQ(rh, h);
            // The strides differ for four channels: pixel p starts at 4 * p in the source but at 3
            // * p in the loaded buffer. The fourth value is skipped because the loader drops it.
            for (size_t p = 0; p < static_cast<size_t>(w) * h; p++)
                for (int c = 0; c < std::min(channels, 3); c++)
                    ASSERT_EQ(b.get()[p * (channels == 1 ? 1 : 3) + c], pixels[p * channels + c])
                        << channels << " channels, rle " << rle << ", pixel " << p;
        }
    }
}

TEST(sgi_writer, rle_packets_are_at_most_127_and_every_row_ends_in_zero)
{
    // The first half is one run of 200 equal bytes; in the second half each byte differs from the
    // one before. Both have to be split as 127 + 73.
    bytes row(400, 5);
    for (int k = 200; k < 400; k++)
        row[k] = static_cast<unsigned char>(k);
    const bytes f = sgi_encode(row.data(), 400, 1, 1, true);
    // With a single row and channel the offset is at 512 and the length at 516, both big-endian.
    const uint32_t offset = static_cast<uint32_t>(f[512] << 24 | f[513] << 16 | f[514] << 8 | f[515]);
    const uint32_t length = static_cast<uint32_t>(f[516] << 24 | f[517] << 16 | f[518] << 8 | f[519]);
    EXPECT_EQ(offset + length, f.size());
    // The whole count bytes: a count of 128 or more would spill into the kind bit, or read as the end.
    bytes counts, decoded;
    size_t i = offset;
    while (i < f.size()) {
        const unsigned char count = f[i];
        counts.push_back(count);
        const size_t n = count & 0x7F;
        // Stops on the end packet without stepping over it, so i is left on its position for the
        // last check. A packet that reaches past the file also stops the loop, before its bytes
        // are read.
        if (n == 0 || i + 1 + ((count & 0x80) ? n : 1) > f.size())
            break;
        if (count & 0x80) {
            decoded.insert(decoded.end(), f.begin() + static_cast<long>(i) + 1, f.begin() + static_cast<long>(i + 1 + n));
            i += n + 1;
        } else {
            decoded.insert(decoded.end(), n, f[i + 1]);
            i += 2;
        }
    }
    EXPECT_EQ(counts, (bytes{127, 73, 0x80 | 127, 0x80 | 73, 0}));
    EXPECT_EQ(decoded, row);
    // The zero is the file's last byte, so nothing follows the end of the row.
    EXPECT_EQ(i, f.size() - 1);
}

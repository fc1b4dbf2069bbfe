/*
 * Builds a complete SGI image in memory, then writes it to disk with one call. sgi_encode lays
 * down a 512-byte header with big-endian numbers, then stores the image channel by channel,
 * gathering each row out of the interleaved pixels. With rle set, a table of row offsets and one
 * of row lengths follow the header, and each entry is filled in once its row has been appended.
 */
#include "image/sgi_write.h"

#include <cstdio>
#include <cstring>

namespace shimmerpool {

namespace {

void put16(std::vector<unsigned char> &out, size_t at, unsigned v)
{
    out[at] = static_cast<unsigned char>(v >> 8);
    out[at + 1] = static_cast<unsigned char>(v);
}

void put32(std::vector<unsigned char> &out, size_t at, unsigned long v)
{
    for (int k = 0; k < 4; k++)
        out[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

// Standard packets: runs of three or more as run packets, the rest as literal packets, each at most 127.
void encode_row(const unsigned char *row, size_t n, std::vector<unsigned char> &out)
{
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 127 && row[i + run] == row[i])
            run++;
        if (run >= 3) {
            out.push_back(static_cast<unsigned char>(run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        size_t start = i, len = 0;
        while (i < n && len < 127) {
            // The literal packet stops before the next run of three. It still takes at least one
            // byte, because the run test above has just failed at this position. The row 7 7 7 5 6
            // becomes 03 07, 82 05 06, 00.
            if (i + 2 < n && row[i] == row[i + 1] && row[i] == row[i + 2])
                break;
            i++;
            len++;
        }
        out.push_back(static_cast<unsigned char>(0x80 | len));
        out.insert(out.end(), row + start, row + start + len);
    }
    out.push_back(0);
}

} // namespace

std::vector<unsigned char> sgi_encode(const unsigned char *pixels, int width, int height, int channels, bool rle)
{
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height), z = static_cast<size_t>(channels);
    std::vector<unsigned char> out(512, 0);
    put16(out, 0, 474);
    out[2] = rle ? 1 : 0;
    out[3] = 1;
    put16(out, 4, channels == 1 ? (height == 1 ? 1 : 2) : 3);
    put16(out, 6, static_cast<unsigned>(width));
    put16(out, 8, static_cast<unsigned>(height));
    put16(out, 10, static_cast<unsigned>(channels));
    put32(out, 12, 0);    // smallest value
    put32(out, 16, 255);  // largest value
    std::strncpy(reinterpret_cast<char *>(&out[24]), "shimmerpool", 79);

    std::vector<unsigned char> row(w);
    auto gather = [&](size_t y, size_t c) {
        for (size_t x = 0; x < w; x++)
            row[x] = pixels[(y * w + x) * z + c];
    };
    if (!rle) {
        out.reserve(512 + w * h * z);
        for (size_t c = 0; c < z; c++)
            for (size_t y = 0; y < h; y++) {
                gather(y, c);
                out.insert(out.end(), row.begin(), row.end());
            }
        return out;
    }
    const size_t n = h * z, tables = 512;
    // Room for both tables must exist before the first row is appended: four bytes per row in
    // each. With h = 2 and z = 3 they take 48 bytes, so data starts at 560.
    out.resize(tables + 8 * n, 0);
    for (size_t c = 0; c < z; c++)
        for (size_t y = 0; y < h; y++) {
            gather(y, c);
            const size_t start = out.size();
            encode_row(row.data(), w, out);
            put32(out, tables + 4 * (y + c * h), start);
            // The length counts the closing zero that encode_row adds.
            put32(out, tables + 4 * n + 4 * (y + c * h), out.size() - start);
        }
    return out;
}

bool sgi_write(const std::string &path, const unsigned char *pixels, int width, int height, int channels, bool rle)
{
    const std::vector<unsigned char> bytes = sgi_encode(pixels, width, height, channels, rle);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; a failure while
    // closing also counts.
    return fclose(f) == 0 && ok;
}

} // namespace shimmerpool

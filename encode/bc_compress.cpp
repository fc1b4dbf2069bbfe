#include "encode/bc_compress.h"

#include <algorithm>
#include <cmath>

namespace shimmerpool {

namespace {

struct block_fit {
    double error = 1e300;
    double worst = 1e300;  // the largest texel's error: below 0.5 every texel decodes to its own value
    int end0 = 0, end1 = 0;
    int index[16] = {};
};

// The texels' best indices for two end points, and their squared error. The interpolated values lie evenly
// from one end to the other, so the nearest is found by rounding; the six-value mode's 0 and 255 are
// compared besides.
block_fit fit_ends(const int v[16], int end0, int end1)
{
    block_fit f;
    f.end0 = end0;
    f.end1 = end1;
    double values[8];
    bc4_palette(end0, end1, values);
    const bool eight = end0 > end1;
    const int steps = eight ? 7 : 5;
    // The indices from end0 to end1 in order of their values.
    static const int order8[8] = {0, 2, 3, 4, 5, 6, 7, 1}, order6[6] = {0, 2, 3, 4, 5, 1};
    const int *order = eight ? order8 : order6;
    const double span = end1 - end0;
    f.error = f.worst = 0;
    for (int i = 0; i < 16; i++) {
        int step = span == 0 ? 0 : static_cast<int>(std::lround((v[i] - end0) / span * steps));
        step = std::clamp(step, 0, steps);
        int best_k = order[step];
        double d = values[best_k] - v[i], best = d * d;
        if (!eight)
            for (int k = 6; k < 8; k++) {
                d = values[k] - v[i];
                if (d * d < best) {
                    best = d * d;
                    best_k = k;
                }
            }
        f.index[i] = best_k;
        f.error += best;
        f.worst = std::max(f.worst, std::abs(values[best_k] - v[i]));
    }
    return f;
}

// The share of end1 in index k's value, or -1 for the six-value mode's fixed 0 and 255.
double weight_of(int k, bool eight)
{
    if (k < 2)
        return k;
    if (eight)
        return (k - 1) / 7.0;
    return k < 6 ? (k - 1) / 5.0 : -1;
}

// The end points that give the fit's indices the least squared error, in the fit's mode.
void refit(const int v[16], const block_fit &f, bool eight, int &end0, int &end1)
{
    double aa = 0, ab = 0, bb = 0, av = 0, bv = 0;
    for (int i = 0; i < 16; i++) {
        const double t = weight_of(f.index[i], eight);
        if (t < 0)
            continue;
        aa += (1 - t) * (1 - t);
        ab += (1 - t) * t;
        bb += t * t;
        av += (1 - t) * v[i];
        bv += t * v[i];
    }
    const double det = aa * bb - ab * ab;
    if (std::abs(det) < 1e-9)
        return;
    end0 = std::clamp(static_cast<int>(std::lround((av * bb - bv * ab) / det)), 0, 255);
    end1 = std::clamp(static_cast<int>(std::lround((bv * aa - av * ab) / det)), 0, 255);
}

bool in_mode(int end0, int end1, bool eight) { return eight ? end0 > end1 : end0 <= end1; }

// The best fit in one mode from a start: least squares on the indices, then steps either way at each end.
block_fit search(const int v[16], int end0, int end1, bool eight)
{
    block_fit best = fit_ends(v, end0, end1);
    for (int round = 0; round < 2 && best.worst >= 0.5; round++) {
        int a = best.end0, b = best.end1;
        refit(v, best, eight, a, b);
        if (in_mode(a, b, eight)) {
            const block_fit f = fit_ends(v, a, b);
            if (f.error < best.error)
                best = f;
        }
    }
    // A few steps at most: further ones gain less than a hundredth of a code in the frames' error.
    bool better = best.worst >= 0.5;
    for (int step = 0; better && step < 4; step++) {
        better = false;
        const int a0 = best.end0, b0 = best.end1;
        for (int da = -1; da <= 1; da++)
            for (int db = -1; db <= 1; db++) {
                const int a = a0 + da, b = b0 + db;
                if ((da == 0 && db == 0) || a < 0 || a > 255 || b < 0 || b > 255 || !in_mode(a, b, eight))
                    continue;
                const block_fit f = fit_ends(v, a, b);
                if (f.error < best.error) {
                    best = f;
                    better = true;
                }
            }
    }
    return best;
}

void compress_block(const int v[16], unsigned char *out)
{
    const int lo = *std::min_element(v, v + 16), hi = *std::max_element(v, v + 16);
    block_fit best = fit_ends(v, lo, lo);  // one value: exact in the six-value mode
    if (hi > lo) {
        const block_fit eight = search(v, hi, lo, true);
        // The six-value mode spans the texels that 0 and 255 do not take: it can do better only where some
        // lie near 0 or 255 (a step of the eight values' further than they are from them).
        const bool extremes = lo * 7 < hi - lo || (255 - hi) * 7 < hi - lo;
        int lo6 = 255, hi6 = 0;
        for (int i = 0; i < 16; i++)
            if (v[i] != 0 && v[i] != 255) {
                lo6 = std::min(lo6, v[i]);
                hi6 = std::max(hi6, v[i]);
            }
        if (extremes) {
            const block_fit six = lo6 <= hi6 ? search(v, lo6, hi6, false) : fit_ends(v, 0, 255);
            best = eight.error <= six.error ? eight : six;
        } else {
            best = eight;
        }
    }
    out[0] = static_cast<unsigned char>(best.end0);
    out[1] = static_cast<unsigned char>(best.end1);
    uint64_t bits = 0;
    for (int i = 0; i < 16; i++)
        bits |= static_cast<uint64_t>(best.index[i]) << (3 * i);
    for (int i = 0; i < 6; i++)
        out[2 + i] = static_cast<unsigned char>(bits >> (8 * i));
}

// The block at bx, by, its texels past the edges repeating the last column and row.
void gather(const std::vector<uint8_t> &samples, int width, int height, int bx, int by, int v[16])
{
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            const size_t sx = static_cast<size_t>(std::min(bx * 4 + x, width - 1));
            const size_t sy = static_cast<size_t>(std::min(by * 4 + y, height - 1));
            v[4 * y + x] = samples[sy * static_cast<size_t>(width) + sx];
        }
}

} // namespace

void bc4_palette(int end0, int end1, double values[8])
{
    values[0] = end0;
    values[1] = end1;
    if (end0 > end1) {
        for (int k = 2; k < 8; k++)
            values[k] = ((8 - k) * end0 + (k - 1) * end1) / 7.0;
    } else {
        for (int k = 2; k < 6; k++)
            values[k] = ((6 - k) * end0 + (k - 1) * end1) / 5.0;
        values[6] = 0;
        values[7] = 255;
    }
}

std::vector<unsigned char> bc4_compress(const std::vector<uint8_t> &samples, int width, int height)
{
    const int bw = (width + 3) / 4, bh = (height + 3) / 4;
    std::vector<unsigned char> out(static_cast<size_t>(bw) * bh * 8);
    int v[16];
    for (int by = 0; by < bh; by++)
        for (int bx = 0; bx < bw; bx++) {
            gather(samples, width, height, bx, by, v);
            compress_block(v, &out[(static_cast<size_t>(by) * bw + bx) * 8]);
        }
    return out;
}

std::vector<unsigned char> bc5_compress(const std::vector<uint8_t> &red, const std::vector<uint8_t> &green, int width, int height)
{
    const int bw = (width + 3) / 4, bh = (height + 3) / 4;
    std::vector<unsigned char> out(static_cast<size_t>(bw) * bh * 16);
    int v[16];
    for (int by = 0; by < bh; by++)
        for (int bx = 0; bx < bw; bx++) {
            unsigned char *block = &out[(static_cast<size_t>(by) * bw + bx) * 16];
            gather(red, width, height, bx, by, v);
            compress_block(v, block);
            gather(green, width, height, bx, by, v);
            compress_block(v, block + 8);
        }
    return out;
}

} // namespace shimmerpool

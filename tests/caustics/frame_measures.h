// Measures of square images (n x n values, row 0 first) shared by the caustic tests.
#pragma once
#include <vector>

using image = std::vector<float>;

double mean_of(const image &a);
double mean_abs_difference(const image &a, const image &b);

// The neighbour difference across the wrap-around (last column to first, last row to first) over the mean
// one inside, averaged over all images and both axes: about 1 when the images tile, above when seamed.
double wrap_ratio(const std::vector<image> &images, int n);

// Second moments of the power spectrum (mean removed), in cycles per image: xx, yy and xy.
struct spectrum_moments {
    double xx = 0, yy = 0, xy = 0;
    double along(double degrees) const;  // the moment along a direction
    double axis() const;                 // direction of the largest moment, degrees in [0, 180)
    double spread() const { return xx + yy; }
};
spectrum_moments moments_of(const image &a, int n);

// Which way b has moved from a along a direction: the mean phase change of their common frequencies
// against the frequency's component along it. Positive when the pattern moved that way, negative when
// it moved against it, near 0 when it only changed shape.
double drift_along(const image &a, const image &b, int n, double degrees);

// Smallest difference between two directions taken modulo 180 degrees.
double axis_difference(double a, double b);

// A size x size image binned to n x n (size a multiple of n), each value the mean of its box.
image binned(const image &a, int size, int n);

// Variance over the squared mean: the scintillation index of an irradiance field.
double scintillation_of(const image &a);
// Pearson correlation of two images.
double correlation_of(const image &a, const image &b);

// How far b is a moved, in texels, on the periodic n x n grid: the peak of their cross-correlation, refined
// to a fraction of a texel; each component in (-n/2, n/2].
struct offset {
    double x, y;
};
offset offset_between(const image &a, const image &b, int n);

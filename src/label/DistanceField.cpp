// The distance field of a glyph's coverage: the anti-aliased Euclidean distance
// transform (Gustavson's edtaa3 with its gradient estimate) run once outside and
// once inside the glyph. Any thread; the scratch arrays are per thread.
#include "label/FontFreeType.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace orvel {

namespace {

constexpr double kSqrt2 = 1.4142136;
// Distance of a pixel that no edge has reached yet.
constexpr double kFar = 1000000.0;
// A pass repeats while some pixel gets nearer than this.
constexpr double kImprovement = 0.001;
// Largest field side: room for the largest glyph and its padding; the offsets to
// the nearest edge pixel are kept in 16 bits.
constexpr int32_t kMaxFieldSide = 2048;

struct Scratch {
    std::vector<double> image;
    std::vector<double> gradientX;
    std::vector<double> gradientY;
    std::vector<double> outside;
    std::vector<double> inside;
    std::vector<int16_t> offsetX;
    std::vector<int16_t> offsetY;
};

thread_local Scratch tScratch;

void zeroFill(std::vector<double>& v, size_t n) {
    v.resize(n);
    std::fill(v.begin(), v.end(), 0.0);
}

// Unit gradients of the edge pixels (coverage strictly between 0 and 1) from 3x3
// Sobel-like kernels with sqrt(2) weights; other pixels keep what they hold.
void computeGradient(const double* img, int32_t w, int32_t h, double* gx, double* gy) {
    for (int32_t y = 1; y < h - 1; ++y) {
        for (int32_t x = 1; x < w - 1; ++x) {
            const ptrdiff_t k = ptrdiff_t(y) * w + x;
            if (!(img[k] > 0.0 && img[k] < 1.0)) continue;
            const double dx = -img[k - w - 1] - kSqrt2 * img[k - 1] - img[k + w - 1] + img[k - w + 1] +
                              kSqrt2 * img[k + 1] + img[k + w + 1];
            const double dy = -img[k - w - 1] - kSqrt2 * img[k - w] - img[k - w + 1] + img[k + w - 1] +
                              kSqrt2 * img[k + w] + img[k + w + 1];
            double length = dx * dx + dy * dy;
            gx[k] = dx;
            gy[k] = dy;
            if (length > 0.0) {
                length = std::sqrt(length);
                gx[k] = dx / length;
                gy[k] = dy / length;
            }
        }
    }
}

// Distance from a pixel's centre to the edge inside it, for coverage a and the
// edge's normal (gx, gy): the edge is taken as a straight line cutting off area a.
double edgeDistance(double gx, double gy, double a) {
    if (gx == 0.0 || gy == 0.0) return 0.5 - a;
    const double length = std::sqrt(gx * gx + gy * gy);
    if (length > 0.0) {
        gx /= length;
        gy /= length;
    }
    gx = std::fabs(gx);
    gy = std::fabs(gy);
    if (gx < gy) std::swap(gx, gy);
    const double a1 = 0.5 * gy / gx;
    if (a < a1) return 0.5 * (gx + gy) - std::sqrt(2.0 * gx * gy * a);
    if (a < 1.0 - a1) return (0.5 - a) * gx;
    return -0.5 * (gx + gy) + std::sqrt(2.0 * gx * gy * (1.0 - a));
}

struct Field {
    const double* img;
    const double* gx;
    const double* gy;
    int32_t w;
    int32_t h;
    int16_t* ox;
    int16_t* oy;
    double* dist;
};

// Distance of a pixel whose nearest edge pixel is the one neighbour c points at,
// (x, y) away from it.
double distanceVia(const Field& f, ptrdiff_t c, int32_t cx, int32_t cy, int32_t x, int32_t y) {
    const ptrdiff_t closest = c - cx - ptrdiff_t(cy) * f.w;
    double a = f.img[closest];
    if (a > 1.0) a = 1.0;
    if (a < 0.0) a = 0.0;
    if (a == 0.0) return kFar;
    const double dx = x;
    const double dy = y;
    const double di = std::sqrt(dx * dx + dy * dy);
    const double df = di == 0.0 ? edgeDistance(f.gx[closest], f.gy[closest], a) : edgeDistance(dx, dy, a);
    return di + df;
}

// Tries neighbour c (at step (sx, sy) from pixel i toward c's side) for pixel i.
inline void tryNeighbour(const Field& f, ptrdiff_t i, ptrdiff_t c, int32_t sx, int32_t sy, double& best,
                         bool& changed) {
    const int32_t cx = f.ox[c];
    const int32_t cy = f.oy[c];
    const int32_t nx = cx + sx;
    const int32_t ny = cy + sy;
    const double d = distanceVia(f, c, cx, cy, nx, ny);
    if (d < best - kImprovement) {
        f.ox[i] = static_cast<int16_t>(nx);
        f.oy[i] = static_cast<int16_t>(ny);
        f.dist[i] = d;
        best = d;
        changed = true;
    }
}

void edtaa3(const Field& f) {
    const int32_t w = f.w;
    const int32_t h = f.h;
    const ptrdiff_t n = ptrdiff_t(w) * h;
    for (ptrdiff_t i = 0; i < n; ++i) {
        f.ox[i] = 0;
        f.oy[i] = 0;
        if (f.img[i] <= 0.0) {
            f.dist[i] = kFar;
        } else if (f.img[i] < 1.0) {
            f.dist[i] = edgeDistance(f.gx[i], f.gy[i], f.img[i]);
        } else {
            f.dist[i] = 0.0;
        }
    }
    if (w < 1 || h < 1) return;

    // Neighbour steps: the candidate lies at i + offset, and pixel i is (sx, sy) from it.
    const ptrdiff_t L = -1, R = 1, U = -ptrdiff_t(w), D = ptrdiff_t(w);
    bool changed;
    do {
        changed = false;
        // Rows top to bottom, from above and the left, then from the right.
        for (int32_t y = 1; y < h; ++y) {
            ptrdiff_t i = ptrdiff_t(y) * w;
            double best = f.dist[i];
            if (best > 0.0) {
                tryNeighbour(f, i, i + U, 0, 1, best, changed);
                if (w > 1) tryNeighbour(f, i, i + U + R, -1, 1, best, changed);
            }
            for (int32_t x = 1; x < w - 1; ++x) {
                i = ptrdiff_t(y) * w + x;
                best = f.dist[i];
                if (best <= 0.0) continue;
                tryNeighbour(f, i, i + L, 1, 0, best, changed);
                tryNeighbour(f, i, i + U + L, 1, 1, best, changed);
                tryNeighbour(f, i, i + U, 0, 1, best, changed);
                tryNeighbour(f, i, i + U + R, -1, 1, best, changed);
            }
            if (w > 1) {
                i = ptrdiff_t(y) * w + w - 1;
                best = f.dist[i];
                if (best > 0.0) {
                    tryNeighbour(f, i, i + L, 1, 0, best, changed);
                    tryNeighbour(f, i, i + U + L, 1, 1, best, changed);
                    tryNeighbour(f, i, i + U, 0, 1, best, changed);
                }
            }
            for (int32_t x = w - 2; x >= 0; --x) {
                i = ptrdiff_t(y) * w + x;
                best = f.dist[i];
                if (best > 0.0) tryNeighbour(f, i, i + R, -1, 0, best, changed);
            }
        }
        // Rows bottom to top, from below and the right, then from the left.
        for (int32_t y = h - 2; y >= 0; --y) {
            ptrdiff_t i = ptrdiff_t(y) * w + w - 1;
            double best = f.dist[i];
            if (best > 0.0) {
                tryNeighbour(f, i, i + D, 0, -1, best, changed);
                if (w > 1) tryNeighbour(f, i, i + D + L, 1, -1, best, changed);
            }
            for (int32_t x = w - 2; x > 0; --x) {
                i = ptrdiff_t(y) * w + x;
                best = f.dist[i];
                if (best <= 0.0) continue;
                tryNeighbour(f, i, i + R, -1, 0, best, changed);
                tryNeighbour(f, i, i + D + R, -1, -1, best, changed);
                tryNeighbour(f, i, i + D, 0, -1, best, changed);
                tryNeighbour(f, i, i + D + L, 1, -1, best, changed);
            }
            if (w > 1) {
                i = ptrdiff_t(y) * w;
                best = f.dist[i];
                if (best > 0.0) {
                    tryNeighbour(f, i, i + R, -1, 0, best, changed);
                    tryNeighbour(f, i, i + D + R, -1, -1, best, changed);
                    tryNeighbour(f, i, i + D, 0, -1, best, changed);
                }
            }
            for (int32_t x = 1; x < w; ++x) {
                i = ptrdiff_t(y) * w + x;
                best = f.dist[i];
                if (best > 0.0) tryNeighbour(f, i, i + L, 1, 0, best, changed);
            }
        }
    } while (changed);
}

}  // namespace

std::vector<uint8_t> FontFreeType::buildDistanceField(const uint8_t* coverage, int32_t width, int32_t height,
                                                      int32_t padding) {
    if (width < 0 || height < 0 || padding < 0 || width > kMaxFieldSide || height > kMaxFieldSide ||
        padding > kMaxFieldSide) {
        return {};
    }
    const int64_t fieldW = int64_t(width) + 2 * int64_t(padding);
    const int64_t fieldH = int64_t(height) + 2 * int64_t(padding);
    if (fieldW > kMaxFieldSide || fieldH > kMaxFieldSide) return {};
    if (!coverage && width > 0 && height > 0) return {};
    const int32_t w = static_cast<int32_t>(fieldW);
    const int32_t h = static_cast<int32_t>(fieldH);
    const size_t n = size_t(w) * size_t(h);

    Scratch& s = tScratch;
    zeroFill(s.image, n);
    zeroFill(s.gradientX, n);
    zeroFill(s.gradientY, n);
    zeroFill(s.outside, n);
    zeroFill(s.inside, n);
    s.offsetX.resize(n);
    s.offsetY.resize(n);

    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = coverage + size_t(y) * size_t(width);
        double* out = s.image.data() + size_t(y + padding) * size_t(w) + size_t(padding);
        for (int32_t x = 0; x < width; ++x) out[x] = row[x] / 255.0;
    }

    Field field{s.image.data(),   s.gradientX.data(), s.gradientY.data(), w, h,
                s.offsetX.data(), s.offsetY.data(),   s.outside.data()};
    computeGradient(s.image.data(), w, h, s.gradientX.data(), s.gradientY.data());
    edtaa3(field);
    for (double& d : s.outside) d = std::max(d, 0.0);

    for (double& v : s.image) v = 1.0 - v;
    computeGradient(s.image.data(), w, h, s.gradientX.data(), s.gradientY.data());
    field.dist = s.inside.data();
    edtaa3(field);
    for (double& d : s.inside) d = std::max(d, 0.0);

    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double level = kEdgeLevel - (s.outside[i] - s.inside[i]) * kLevelsPerPixel;
        out[i] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, level)));
    }
    return out;
}

}  // namespace orvel

#include "mesh/seashell.h"

#include "base/angles.h"

#include <algorithm>
#include <cmath>

namespace shimmerpool {

namespace {

struct vec3 {
    double x, y, z;
};
vec3 operator+(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec3 operator-(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec3 operator*(double s, vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
vec3 cross(vec3 a, vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec3 unit(vec3 a)
{
    const double l = std::sqrt(dot(a, a));
    return l > 0 ? (1.0 / l) * a : vec3{0, 0, 1};
}

// Shell growth: the coil, the tube and the drop along the axis all grow by the same factor per turn.
const double turns = 4.5;
const double growth_per_turn = 1.55;

struct ring_point {
    vec3 position, centre;
};

ring_point shell_point(double t, double phi, double thickness)
{
    const double g = std::exp(std::log(growth_per_turn) * t / (2 * pi));
    const double coil = 1.0 * g, tube = 0.85 * g * (1.0 - thickness), drop = 2.6 * g;
    const vec3 radial{std::cos(t), std::sin(t), 0};
    const vec3 centre = coil * radial + vec3{0, 0, -drop};
    // The cross-section lies in the plane of the radial direction and the axis; a slight flattening
    // towards the axis lets the whorls sit into each other.
    const double inward = std::cos(phi) < 0 ? 0.8 : 1.0;
    const vec3 p = centre + (tube * inward * std::cos(phi)) * radial + vec3{0, 0, tube * 1.1 * std::sin(phi)};
    return {p, centre};
}

void add_colour(tri_mesh &m, double t, double phi, bool inside)
{
    double r, g, b;
    if (inside) {
        // Nacre: a soft pink.
        r = 0.95, g = 0.78, b = 0.74;
    } else {
        // Cream with brown bands that follow the growth, and fine lines along the whorl.
        const double growth_band = 0.5 + 0.5 * std::sin(t * 5.0);
        const double spiral_line = 0.5 + 0.5 * std::sin(phi * 6.0 + t * 0.5);
        const double dark = std::pow(growth_band, 6) * 0.7 + std::pow(spiral_line, 10) * 0.3;
        r = 0.96 - 0.45 * dark;
        g = 0.86 - 0.52 * dark;
        b = 0.70 - 0.50 * dark;
    }
    m.colours.insert(m.colours.end(), {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)});
}

} // namespace

tri_mesh make_seashell(const shell_options &o)
{
    tri_mesh m;
    const int rings = o.steps + 1, around = o.segments;
    const double t_end = turns * 2 * pi;
    // Outer surface, then the inner one (the shell has a wall), each a grid of rings.
    for (int surface = 0; surface < 2; surface++)
        for (int i = 0; i < rings; i++)
            for (int j = 0; j < around; j++) {
                const double t = t_end * i / o.steps, phi = 2 * pi * j / around;
                const ring_point rp = shell_point(t, phi, surface ? 0.12 : 0.0);
                m.positions.insert(m.positions.end(), {static_cast<float>(rp.position.x), static_cast<float>(rp.position.y),
                                                       static_cast<float>(rp.position.z)});
                add_colour(m, t, phi, surface == 1);
            }
    auto index = [&](int surface, int i, int j) { return surface * rings * around + i * around + (j % around); };
    auto tri = [&](int a, int b, int c, bool flip) {
        if (flip)
            std::swap(b, c);
        m.faces.insert(m.faces.end(), {a, b, c});
    };
    // Winding chosen so that the outer surface faces out and the inner one faces into the tube.
    const ring_point probe0 = shell_point(t_end * 0.5, 0.3, 0), probe_t = shell_point(t_end * 0.5 + 0.01, 0.3, 0),
                     probe_p = shell_point(t_end * 0.5, 0.31, 0);
    const bool outward = dot(cross(probe_t.position - probe0.position, probe_p.position - probe0.position),
                             probe0.position - probe0.centre) > 0;
    for (int surface = 0; surface < 2; surface++)
        for (int i = 0; i < o.steps; i++)
            for (int j = 0; j < around; j++) {
                const int a = index(surface, i, j), b = index(surface, i + 1, j), c = index(surface, i + 1, j + 1),
                          d = index(surface, i, j + 1);
                const bool flip = (surface == 0) != outward;
                tri(a, b, c, flip);
                tri(a, c, d, flip);
            }
    // The lip joins outer and inner wall at the opening.
    for (int j = 0; j < around; j++) {
        const int a = index(0, o.steps, j), b = index(1, o.steps, j), c = index(1, o.steps, j + 1), d = index(0, o.steps, j + 1);
        tri(a, b, c, !outward);
        tri(a, c, d, !outward);
    }

    // Vertex normals: the area-weighted mean of the faces around each vertex.
    const size_t n = m.positions.size() / 3;
    std::vector<vec3> acc(n, vec3{0, 0, 0});
    auto pos = [&](int v) { return vec3{m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]}; };
    for (size_t f = 0; f < m.faces.size(); f += 3) {
        const int a = m.faces[f], b = m.faces[f + 1], c = m.faces[f + 2];
        const vec3 fn = cross(pos(b) - pos(a), pos(c) - pos(a));
        for (int v : {a, b, c})
            acc[v] = acc[v] + fn;
    }
    for (const vec3 &a : acc) {
        const vec3 u = unit(a);
        m.normals.insert(m.normals.end(), {static_cast<float>(u.x), static_cast<float>(u.y), static_cast<float>(u.z)});
    }

    // Fit: 40 units tall, the axis through the origin, the top at z = 12, the opening turned towards
    // the viewer of the scene (who looks at the file's -x, -y quarter).
    float zmin = 1e30f, zmax = -1e30f;
    for (size_t v = 0; v < n; v++) {
        zmin = std::min(zmin, m.positions[3 * v + 2]);
        zmax = std::max(zmax, m.positions[3 * v + 2]);
    }
    const double scale = 40.0 / (zmax - zmin);
    const double turn = std::atan2(-0.866, -0.5) - std::fmod(t_end, 2 * pi) + 0.3 - pi / 2;
    const double c = std::cos(turn), s = std::sin(turn);
    for (size_t v = 0; v < n; v++) {
        float *p = &m.positions[3 * v], *q = &m.normals[3 * v];
        const double x = p[0] * scale, y = p[1] * scale, z = (p[2] - zmax) * scale + 12.0;
        p[0] = static_cast<float>(c * x - s * y);
        p[1] = static_cast<float>(s * x + c * y);
        p[2] = static_cast<float>(z);
        const double nx = q[0], ny = q[1];
        q[0] = static_cast<float>(c * nx - s * ny);
        q[1] = static_cast<float>(s * nx + c * ny);
    }
    return m;
}

} // namespace shimmerpool

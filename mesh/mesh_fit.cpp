#include "mesh/mesh_fit.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace shimmerpool {

namespace {

struct frame_axes {
    double right[3], up[3], front[3];
};

void unit_axis(int axis, double *v)
{
    v[0] = v[1] = v[2] = 0;
    v[std::abs(axis) - 1] = axis < 0 ? -1 : 1;
}

// Right, up and front as a right-handed set: front = right x up. A y-up model keeps x across and z
// to the front (glTF's own frame); a z-up one x across and -y to the front.
void cross(const double *a, const double *b, double *out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// A stated front fixes right as up x front; without one right is x (y for an x-up model).
frame_axes axes_for(int up, int front)
{
    frame_axes a;
    unit_axis(up, a.up);
    if (front != 0 && std::abs(front) != std::abs(up) && std::abs(front) <= 3) {
        unit_axis(front, a.front);
        cross(a.up, a.front, a.right);
        return a;
    }
    unit_axis(std::abs(up) == 1 ? 2 : 1, a.right);
    cross(a.right, a.up, a.front);
    return a;
}

double dot(const double *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Scene x is the file's -x and scene z its y, so across, front and up become the file's -x, y and z.
void turn(const frame_axes &a, float *v)
{
    const double x = -dot(a.right, v), y = dot(a.front, v), z = dot(a.up, v);
    v[0] = static_cast<float>(x), v[1] = static_cast<float>(y), v[2] = static_cast<float>(z);
}

} // namespace

int parse_axis(const std::string &text)
{
    static const char *names[] = {"x", "y", "z", "+x", "+y", "+z"};
    for (int k = 0; k < 6; k++) {
        if (text == names[k])
            return k % 3 + 1;
        if (text == std::string("-") + names[k % 3])
            return -(k % 3 + 1);
    }
    return 0;
}

std::string axis_name(int axis) { return std::string(axis < 0 ? "-" : "+") + "xyz"[std::abs(axis) - 1]; }

int parse_up(const std::string &text) { return text == "auto" ? up_auto : parse_axis(text); }

namespace {

enum up_kind { turned_by_importer, y_by_rule, z_by_rule };

struct format_up {
    const char *extensions;  // as assimp names them, space-separated
    up_kind kind;
};

// Checked against real files of each format. CAD, printing and scanning are z-up; most modelling and
// game formats y-up; the importer turns the z-up ones it knows about itself.
const format_up format_ups[] = {
    {"3ds ase ask dxf ifc ifczip iqm md2 md3 md5mesh mdc mdl hmp dae zae", turned_by_importer},
    {"gltf glb obj ply off ms3d b3d zgl xgl ac ac3d acc x lwo lws lxo bvh x3d x3db wrl irr irrmesh xml sib cob nff enff csm fbx",
     y_by_rule},
    {"stl 3mf amf blend ogex smd vta q3o q3s bsp pk3 ter ndo raw m3d", z_by_rule},
};

} // namespace

up_rule default_up_axis(const std::string &path)
{
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t dot_at = name.find_last_of('.');
    std::string ext = dot_at == std::string::npos ? "" : name.substr(dot_at + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string format = ext;
    std::transform(format.begin(), format.end(), format.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const format_up &f : format_ups) {
        const std::string list = std::string(" ") + f.extensions + " ";
        if (ext.empty() || list.find(" " + ext + " ") == std::string::npos)
            continue;
        switch (f.kind) {
        case turned_by_importer:
            return {2, format + ", which the importer turns +y"};
        case y_by_rule:
            return {2, format + ", which is +y"};
        default:
            return {3, format + ", which is +z"};
        }
    }
    return {3, "+z for a format of no known rule"};
}

mesh_box bounds(const tri_mesh &m)
{
    mesh_box b{{DBL_MAX, DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX, -DBL_MAX}};
    for (size_t i = 0; i < m.positions.size(); i++) {
        b.lo[i % 3] = std::min(b.lo[i % 3], static_cast<double>(m.positions[i]));
        b.hi[i % 3] = std::max(b.hi[i % 3], static_cast<double>(m.positions[i]));
    }
    return b;
}

namespace {

struct flat_point {
    double x, y;
};

// The area of the convex hull of points (Andrew's monotone chain); points is reordered.
double hull_area(std::vector<flat_point> &points)
{
    if (points.size() < 3)
        return 0;
    std::sort(points.begin(), points.end(), [](const flat_point &a, const flat_point &b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    auto turn_of = [](const flat_point &o, const flat_point &a, const flat_point &b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    std::vector<flat_point> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); i++) {
        while (k >= 2 && turn_of(hull[k - 2], hull[k - 1], points[i]) <= 0)
            k--;
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && turn_of(hull[k - 2], hull[k - 1], points[i]) <= 0)
            k--;
        hull[k++] = points[i];
    }
    double area = 0;
    for (size_t i = 0; i + 1 < k; i++)
        area += hull[i].x * hull[i + 1].y - hull[i + 1].x * hull[i].y;
    return std::fabs(area) / 2;
}

// How widely the model's lowest points spread when up is up, as a share of its box's cross-section.
double base_share(const tri_mesh &m, const mesh_box &box, int up)
{
    const int axis = std::abs(up) - 1, u = (axis + 1) % 3, w = (axis + 2) % 3;
    const double sign = up < 0 ? -1 : 1, bottom = up < 0 ? -box.hi[axis] : box.lo[axis];
    double largest = 0;
    for (int k = 0; k < 3; k++)
        largest = std::max(largest, box.hi[k] - box.lo[k]);
    const double cross_section = (box.hi[u] - box.lo[u]) * (box.hi[w] - box.lo[w]);
    if (!(cross_section > 0))
        return 0;
    std::vector<flat_point> base;
    for (size_t i = 0; i + 2 < m.positions.size(); i += 3)
        if (sign * m.positions[i + size_t(axis)] <= bottom + largest / 100)
            base.push_back({m.positions[i + size_t(u)], m.positions[i + size_t(w)]});
    return hull_area(base) / cross_section;
}

} // namespace

up_rule standing_axis(const tri_mesh &m, int fallback)
{
    const mesh_box box = bounds(m);
    const double kept = base_share(m, box, fallback);
    int best = fallback;
    double widest = kept;
    for (int up : {3, 2, 1, -3, -2, -1})
        if (up != fallback) {
            const double share = base_share(m, box, up);
            if (share > widest)
                best = up, widest = share;
        }
    // Clearly wider, or the model's own rule stands.
    if (best != fallback && widest < 1.25 * kept + 0.05)
        best = fallback;
    char why[120];
    snprintf(why, sizeof why, "where it stands widest, on %.0f %% of its footprint", 100 * (best == fallback ? kept : widest));
    return {best, why};
}

fit_result fit_to_scene(tri_mesh &m, int up, int front, double fit, const mesh_box &target)
{
    const frame_axes a = axes_for(up, front);
    for (size_t i = 0; i + 2 < m.positions.size(); i += 3) {
        turn(a, &m.positions[i]);
        turn(a, &m.normals[i]);
    }
    const mesh_box b = bounds(m);
    fit_result r;
    // Across is the file's x, up its z, front to back its y.
    const int order[3] = {0, 2, 1};
    double scale = DBL_MAX;
    for (int k = 0; k < 3; k++) {
        const double size = b.hi[k] - b.lo[k], room = target.hi[k] - target.lo[k];
        r.size[k] = b.hi[order[k]] - b.lo[order[k]];
        if (size > 0)
            scale = std::min(scale, room / size);
    }
    r.scale = (scale == DBL_MAX ? 1.0 : scale) * fit;
    const double centre[3] = {(b.lo[0] + b.hi[0]) / 2, (b.lo[1] + b.hi[1]) / 2, b.lo[2]};
    const double place[3] = {0, 0, fitted_base};
    for (size_t i = 0; i < m.positions.size(); i++)
        m.positions[i] = static_cast<float>((m.positions[i] - centre[i % 3]) * r.scale + place[i % 3]);
    return r;
}

} // namespace shimmerpool

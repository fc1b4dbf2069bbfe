#include "convert/mesh_fit.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstdlib>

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
frame_axes axes_for(int up)
{
    frame_axes a;
    unit_axis(up, a.up);
    unit_axis(std::abs(up) == 1 ? 2 : 1, a.right);
    a.front[0] = a.right[1] * a.up[2] - a.right[2] * a.up[1];
    a.front[1] = a.right[2] * a.up[0] - a.right[0] * a.up[2];
    a.front[2] = a.right[0] * a.up[1] - a.right[1] * a.up[0];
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

mesh_box seashell_box() { return bounds(make_seashell(shell_options{})); }

fit_result fit_to_scene(tri_mesh &m, int up, double fit, const mesh_box &target)
{
    const frame_axes a = axes_for(up);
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

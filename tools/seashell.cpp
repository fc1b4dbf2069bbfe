/*
 * Computes a spiral shell as a triangle mesh and writes such a mesh as 3ds Max ASCII export text.
 * The mesh is built in passes whose order matters: two grids of coloured points, one per side of
 * the wall, then triangles that index them, then vertex normals summed from those triangles, and
 * last a scale, shift and turn into the scene. The text writer takes the finished model and relies
 * on positions, normals and colours having one entry per vertex under the same index.
 */
#include "tools/seashell.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const double pi = 3.14159265358979323846;

struct vec3 {
    double x, y, z;
};
vec3 operator+(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec3 operator-(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec3 operator*(double s, vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
vec3 cross(vec3 a, vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector has no direction and becomes +z, which avoids dividing by zero for a triangle
// without area.
vec3 unit(vec3 a)
{
    const double l = std::sqrt(dot(a, a));
    return l > 0 ? (1.0 / l) * a : vec3{0, 0, 1};
}

// Shell growth: the coil, the tube and the drop along the axis all grow by the same factor per turn.
const double turns = 4.5;
const double growth_per_turn = 1.55;

// The tube's centre travels with the surface point because the winding test needs to know which
// way is out.
struct ring_point {
    vec3 position, centre;
};

// Angle t runs along the spiral and phi around the tube. The factor g is 1.55 to the power of the
// turns done, so after one turn the coil is 1.55, the outer tube radius 1.32 and the drop 4.03,
// and each whorl is a larger copy of the one before. Thickness shortens the tube radius only, so
// both walls share one centre line.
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

void add_colour(shell_model &m, double t, double phi, bool inside)
{
    double r, g, b;
    if (inside) {
        // Nacre: a soft pink.
        r = 0.95, g = 0.78, b = 0.74;
    } else {
        // Cream with brown bands that follow the growth, and fine lines along the whorl.
        const double growth_band = 0.5 + 0.5 * std::sin(t * 5.0);
        // The whole factor on phi lets the lines close without a seam around the tube.
        const double spiral_line = 0.5 + 0.5 * std::sin(phi * 6.0 + t * 0.5);
        // The weights add up to 1, so dark stays between 0 and 1. The high powers keep the marks
        // narrow: halfway up a band, 0.5 to the sixth times 0.7 adds only 0.011.
        const double dark = std::pow(growth_band, 6) * 0.7 + std::pow(spiral_line, 10) * 0.3;
        r = 0.96 - 0.45 * dark;
        g = 0.86 - 0.52 * dark;
        b = 0.70 - 0.50 * dark;
    }
    m.colours.insert(m.colours.end(), {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)});
}

} // namespace

// Steps must be at least 1, since it divides t. The defaults give 301 rings of 24 points per
// surface, 14448 vertices in all, and 28848 triangles: 14400 for each wall and 48 for the lip.
shell_model make_seashell(const shell_options &o)
{
    shell_model m;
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
    // Follows the storage order of the loops above: surface, ring, place in the ring. The modulo
    // joins the last segment to the first: with the defaults, index(1, 2, 24) is 7224 + 48 + 0 =
    // 7272.
    auto index = [&](int surface, int i, int j) { return surface * rings * around + i * around + (j % around); };
    auto tri = [&](int a, int b, int c, bool flip) {
        if (flip)
            std::swap(b, c);
        m.faces.insert(m.faces.end(), {a, b, c});
    };
    // Winding chosen so that the outer surface faces out and the inner one faces into the tube.
    const ring_point probe0 = shell_point(t_end * 0.5, 0.3, 0), probe_t = shell_point(t_end * 0.5 + 0.01, 0.3, 0),
                     probe_p = shell_point(t_end * 0.5, 0.31, 0);
    // The short steps along the spiral and around the tube span the surface in the same sense as
    // an unflipped triangle a, b, c, so the sign tells whether that winding faces out. One probe
    // does for the whole shell, as its whorls differ only in size and turn.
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
        // The cross product's length is twice the triangle's area, so adding it unscaled gives the
        // weighting; only the sum is brought to length 1.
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
    // The opening faces along the spiral, a quarter turn ahead of its radial direction, hence the
    // pi / 2 taken off together with the end angle. What remains is the direction of (-0.5,
    // -0.866), which is -120 degrees, plus 0.3 radians: the opening looks towards about -103
    // degrees.
    const double turn = std::atan2(-0.866, -0.5) - std::fmod(t_end, 2 * pi) + 0.3 - pi / 2;
    const double c = std::cos(turn), s = std::sin(turn);
    for (size_t v = 0; v < n; v++) {
        float *p = &m.positions[3 * v], *q = &m.normals[3 * v];
        // The top goes to 12 and the bottom to 12 - 40 = -28. x and y are copied first because the
        // turn needs both old values.
        const double x = p[0] * scale, y = p[1] * scale, z = (p[2] - zmax) * scale + 12.0;
        p[0] = static_cast<float>(c * x - s * y);
        p[1] = static_cast<float>(s * x + c * y);
        p[2] = static_cast<float>(z);
        // Uniform scaling and shifting leave directions alone, so the normals take only the turn
        // and keep their z.
        const double nx = q[0], ny = q[1];
        q[0] = static_cast<float>(c * nx - s * ny);
        q[1] = static_cast<float>(s * nx + c * ny);
    }
    return m;
}

std::string ase_text(const shell_model &m, const std::string &name)
{
    std::string out;
    out.reserve(m.faces.size() * 400);
    char line[256];
    auto put = [&](const char *fmt, auto... args) {
        const int n = snprintf(line, sizeof line, fmt, args...);
        out.append(line, static_cast<size_t>(n));
    };
    const size_t vertices = m.positions.size() / 3, faces = m.faces.size() / 3;
    out += "*3DSMAX_ASCIIEXPORT\t200\n";
    out += "*COMMENT \"AsciiExport Version  2,00 - written by shimmerpool-assets\"\n";
    out += "*SCENE {\n\t*SCENE_FILENAME \"shimmerpool.max\"\n\t*SCENE_FIRSTFRAME 0\n\t*SCENE_LASTFRAME 100\n"
           "\t*SCENE_FRAMESPEED 30\n\t*SCENE_TICKSPERFRAME 160\n"
           "\t*SCENE_BACKGROUND_STATIC 0.0000\t0.0000\t0.0000\n\t*SCENE_AMBIENT_STATIC 0.0000\t0.0000\t0.0000\n}\n";
    out += "*MATERIAL_LIST {\n\t*MATERIAL_COUNT 1\n\t*MATERIAL 0 {\n\t\t*MATERIAL_NAME \"Shell\"\n"
           "\t\t*MATERIAL_CLASS \"Standard\"\n\t\t*MATERIAL_AMBIENT 0.5882\t0.5882\t0.5882\n"
           "\t\t*MATERIAL_DIFFUSE 0.9000\t0.8000\t0.7000\n\t\t*MATERIAL_SPECULAR 0.9000\t0.9000\t0.9000\n"
           "\t\t*MATERIAL_SHINE 0.2500\n\t\t*MATERIAL_SHINESTRENGTH 0.0500\n\t\t*MATERIAL_TRANSPARENCY 0.0000\n"
           "\t\t*MATERIAL_WIRESIZE 1.0000\n\t\t*MATERIAL_SHADING Blinn\n\t}\n}\n";
    put("*GEOMOBJECT {\n\t*NODE_NAME \"%s\"\n\t*NODE_TM {\n\t\t*NODE_NAME \"%s\"\n", name.c_str(), name.c_str());
    // The node's transform is the identity, since the positions are already in their final place.
    out += "\t\t*INHERIT_POS 0 0 0\n\t\t*INHERIT_ROT 0 0 0\n\t\t*INHERIT_SCL 0 0 0\n"
           "\t\t*TM_ROW0 1.0000\t0.0000\t0.0000\n\t\t*TM_ROW1 0.0000\t1.0000\t0.0000\n"
           "\t\t*TM_ROW2 0.0000\t0.0000\t1.0000\n\t\t*TM_ROW3 0.0000\t0.0000\t0.0000\n"
           "\t\t*TM_POS 0.0000\t0.0000\t0.0000\n\t\t*TM_ROTAXIS 0.0000\t0.0000\t0.0000\n\t\t*TM_ROTANGLE 0.0000\n"
           "\t\t*TM_SCALE 1.0000\t1.0000\t1.0000\n\t\t*TM_SCALEAXIS 0.0000\t0.0000\t0.0000\n"
           "\t\t*TM_SCALEAXISANG 0.0000\n\t}\n";
    put("\t*MESH {\n\t\t*TIMEVALUE 0\n\t\t*MESH_NUMVERTEX %zu\n\t\t*MESH_NUMFACES %zu\n\t\t*MESH_VERTEX_LIST {\n", vertices, faces);
    for (size_t v = 0; v < vertices; v++)
        put("\t\t\t*MESH_VERTEX %5zu\t%.4f\t%.4f\t%.4f\n", v, m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]);
    out += "\t\t}\n\t\t*MESH_FACE_LIST {\n";
    for (size_t f = 0; f < faces; f++)
        put("\t\t\t*MESH_FACE %5zu:    A: %5d B: %5d C: %5d AB:    1 BC:    1 CA:    0\t *MESH_SMOOTHING 1 \t*MESH_MTLID 0\n", f,
            m.faces[3 * f], m.faces[3 * f + 1], m.faces[3 * f + 2]);
    // With one colour per vertex and no texture coordinates, the colour faces can repeat the mesh
    // faces' indices.
    put("\t\t}\n\t\t*MESH_NUMTVERTEX 0\n\t\t*MESH_NUMCVERTEX %zu\n\t\t*MESH_CVERTLIST {\n", vertices);
    for (size_t v = 0; v < vertices; v++)
        put("\t\t\t*MESH_VERTCOL %zu\t%.4f\t%.4f\t%.4f\n", v, m.colours[3 * v], m.colours[3 * v + 1], m.colours[3 * v + 2]);
    put("\t\t}\n\t\t*MESH_NUMCVFACES %zu\n\t\t*MESH_CFACELIST {\n", faces);
    for (size_t f = 0; f < faces; f++)
        put("\t\t\t*MESH_CFACE %zu\t%d\t%d\t%d\n", f, m.faces[3 * f], m.faces[3 * f + 1], m.faces[3 * f + 2]);
    out += "\t\t}\n\t\t*MESH_NORMALS {\n";
    for (size_t f = 0; f < faces; f++) {
        const int *abc = &m.faces[3 * f];
        const float *p0 = &m.positions[3 * abc[0]], *p1 = &m.positions[3 * abc[1]], *p2 = &m.positions[3 * abc[2]];
        // Worked out from the positions after the fit, so it agrees with the vertex list above.
        const vec3 fn = unit(cross(vec3{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]}, vec3{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]}));
        put("\t\t\t*MESH_FACENORMAL %zu\t%.4f\t%.4f\t%.4f\n", f, fn.x, fn.y, fn.z);
        for (int k = 0; k < 3; k++) {
            const float *nv = &m.normals[3 * abc[k]];
            put("\t\t\t\t*MESH_VERTEXNORMAL %d\t%.4f\t%.4f\t%.4f\n", abc[k], nv[0], nv[1], nv[2]);
        }
    }
    out += "\t\t}\n\t}\n\t*PROP_MOTIONBLUR 0\n\t*PROP_CASTSHADOW 1\n\t*PROP_RECVSHADOW 1\n\t*MATERIAL_REF 0\n}\n";
    return out;
}

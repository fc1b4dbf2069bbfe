#include "convert/texture_detail.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <queue>
#include <string>
#include <unordered_map>

namespace shimmerpool {

namespace {

// Edges are keyed by the places of their ends, not by their vertices: across a texture's seam the faces
// either side have vertices of their own at the same places, and a split on one side must split the
// other too, or the vertex it adds sits in the middle of the other's edge (a T-junction, a crack when
// drawn).
struct part_state {
    textured_part *part;
    std::unordered_map<uint64_t, int> edge_face;  // directed edge between places a -> b: the face that has it
    std::vector<unsigned> version;               // per face: bumped when it changes, so stale queue entries are known
    std::vector<int> place;                      // per vertex: the first vertex at its position
    std::unordered_map<std::string, int> at;     // a position's bytes: its place
};

// Direction matters: 1 -> 2 gives 0x100000002 and 2 -> 1 gives 0x200000001. Going through uint32_t
// keeps b's sign from spreading into a's half.
uint64_t edge_key(int a, int b) { return static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32 | static_cast<uint32_t>(b); }

// Gives vertex v its place: the first vertex at the same position (0 and -0 alike).
void add_place(part_state &s, int v)
{
    float p[3];
    for (int k = 0; k < 3; k++)
        p[k] = s.part->mesh.positions[3 * size_t(v) + size_t(k)] + 0.0f;
    const auto found = s.at.emplace(std::string(reinterpret_cast<const char *>(p), sizeof p), v).first;
    s.place.push_back(found->second);
}

uint64_t place_edge(const part_state &s, int a, int b) { return edge_key(s.place[size_t(a)], s.place[size_t(b)]); }

struct texel_point {
    double x, y;
};

// Not wrapped into the image, so a repeating texture counts in full: u from 0 to 3 on a 256-wide
// image spans 768 texels.
texel_point texel_of(const textured_part &p, int v)
{
    return {p.uvs[2 * size_t(v)] * static_cast<double>(p.texture->width), p.uvs[2 * size_t(v) + 1] * static_cast<double>(p.texture->height)};
}

double texel_length(const textured_part &p, int a, int b)
{
    const texel_point s = texel_of(p, a), t = texel_of(p, b);
    return std::hypot(s.x - t.x, s.y - t.y);
}

// How far the colours shaded between the corners stray from the texture inside the face: the largest
// difference of any channel over a grid about a texel apart (at most 16 steps an edge).
float face_error(const textured_part &p, int f)
{
    const int *c = &p.mesh.faces[3 * size_t(f)];
    double longest = 0;
    for (int k = 0; k < 3; k++)
        longest = std::max(longest, texel_length(p, c[k], c[(k + 1) % 3]));
    if (!(longest >= detail_least_texels))
        return 0;
    const int steps = static_cast<int>(std::min(16.0, std::ceil(longest)));
    float worst = 0;
    for (int i = 0; i <= steps; i++)
        for (int j = 0; i + j <= steps; j++) {
            const float w[3] = {static_cast<float>(i) / static_cast<float>(steps), static_cast<float>(j) / static_cast<float>(steps),
                                static_cast<float>(steps - i - j) / static_cast<float>(steps)};
            float u = 0, v = 0, shaded[3] = {0, 0, 0}, texel[3];
            for (int k = 0; k < 3; k++) {
                u += w[k] * p.uvs[2 * size_t(c[k])], v += w[k] * p.uvs[2 * size_t(c[k]) + 1];
                for (int ch = 0; ch < 3; ch++)
                    shaded[ch] += w[k] * p.mesh.colours[3 * size_t(c[k]) + size_t(ch)];
            }
            sample_texture(*p.texture, u, v, texel);
            // A transparent texel is not seen: it asks for no split.
            const float seen = sample_alpha(*p.texture, u, v);
            for (int ch = 0; ch < 3; ch++)
                worst = std::max(worst, seen * std::fabs(texel[ch] * p.tint[ch] - shaded[ch]));
        }
    return worst;
}

void set_face(part_state &s, int f, int a, int b, int c, bool had)
{
    int *corner = &s.part->mesh.faces[3 * size_t(f)];
    if (had)
        for (int k = 0; k < 3; k++) {
            auto it = s.edge_face.find(place_edge(s, corner[k], corner[(k + 1) % 3]));
            if (it != s.edge_face.end() && it->second == f)
                s.edge_face.erase(it);
        }
    corner[0] = a, corner[1] = b, corner[2] = c;
    for (int k = 0; k < 3; k++)
        s.edge_face[place_edge(s, corner[k], corner[(k + 1) % 3])] = f;
    if (static_cast<size_t>(f) >= s.version.size())
        s.version.resize(static_cast<size_t>(f) + 1, 0);
    s.version[static_cast<size_t>(f)]++;
}

int new_face(part_state &s, int a, int b, int c)
{
    tri_mesh &m = s.part->mesh;
    const int f = static_cast<int>(m.faces.size() / 3);
    m.faces.insert(m.faces.end(), {a, b, c});
    set_face(s, f, a, b, c, false);
    return f;
}

// The vertex halfway along a and b: position, normal and texture coordinate between theirs, its colour
// the texture's there.
int midpoint(textured_part &p, int a, int b)
{
    // Positions, normals, uvs and colours each grow by one vertex here, so the index v fits all
    // four.
    tri_mesh &m = p.mesh;
    const int v = static_cast<int>(m.positions.size() / 3);
    for (int k = 0; k < 3; k++)
        m.positions.push_back((m.positions[3 * size_t(a) + size_t(k)] + m.positions[3 * size_t(b) + size_t(k)]) / 2);
    float n[3];
    for (int k = 0; k < 3; k++)
        n[k] = m.normals[3 * size_t(a) + size_t(k)] + m.normals[3 * size_t(b) + size_t(k)];
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Opposite normals cancel to length 0; a's normal then stands in, avoiding a division by zero.
    for (int k = 0; k < 3; k++)
        m.normals.push_back(length > 0 ? n[k] / length : m.normals[3 * size_t(a) + size_t(k)]);
    const float u = (p.uvs[2 * size_t(a)] + p.uvs[2 * size_t(b)]) / 2, w = (p.uvs[2 * size_t(a) + 1] + p.uvs[2 * size_t(b) + 1]) / 2;
    p.uvs.insert(p.uvs.end(), {u, w});
    float rgb[3];
    sample_texture(*p.texture, u, w, rgb);
    for (int k = 0; k < 3; k++)
        m.colours.push_back(rgb[k] * p.tint[k]);
    return v;
}

// The midpoint of a and b, with its place.
int split_point(part_state &s, int a, int b)
{
    const int v = midpoint(*s.part, a, b);
    add_place(s, v);
    return v;
}

struct candidate {
    float priority;
    size_t part;
    int face;
    unsigned version;
    bool operator<(const candidate &o) const { return priority < o.priority; }
};

} // namespace

size_t add_texture_detail(std::vector<textured_part> &parts, size_t budget)
{
    if (budget == 0)
        return 0;
    std::vector<part_state> states(parts.size());
    std::priority_queue<candidate> queue;
    // The faces that stray most, weighted by how much of the texture they cover, are split first.
    auto consider = [&](size_t p, int f) {
        const float error = face_error(*states[p].part, f);
        if (error <= detail_tolerance)
            return;
        const textured_part &part = *states[p].part;
        const int *c = &part.mesh.faces[3 * size_t(f)];
        const texel_point a = texel_of(part, c[0]), b = texel_of(part, c[1]), d = texel_of(part, c[2]);
        const double area = std::fabs((b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y)) / 2;
        queue.push({error * static_cast<float>(std::sqrt(area + 1)), p, f, states[p].version[static_cast<size_t>(f)]});
    };
    for (size_t p = 0; p < parts.size(); p++) {
        part_state &s = states[p];
        s.part = &parts[p];
        const int faces = static_cast<int>(parts[p].mesh.faces.size() / 3);
        s.version.assign(static_cast<size_t>(faces), 0);
        for (int v = 0; v < static_cast<int>(parts[p].mesh.positions.size() / 3); v++)
            add_place(s, v);
        for (int f = 0; f < faces; f++) {
            const int *c = &parts[p].mesh.faces[3 * size_t(f)];
            for (int k = 0; k < 3; k++)
                s.edge_face[place_edge(s, c[k], c[(k + 1) % 3])] = f;
        }
        for (int f = 0; f < faces; f++)
            consider(p, f);
    }
    size_t added = 0;
    while (!queue.empty() && added + 2 <= budget) {
        const candidate top = queue.top();
        queue.pop();
        part_state &s = states[top.part];
        if (s.version[static_cast<size_t>(top.face)] != top.version)
            continue;
        textured_part &part = *s.part;
        const int *c = &part.mesh.faces[3 * size_t(top.face)];
        int k = 0;
        for (int j = 1; j < 3; j++)
            if (texel_length(part, c[j], c[(j + 1) % 3]) > texel_length(part, c[k], c[(k + 1) % 3]))
                k = j;
        const int a = c[k], b = c[(k + 1) % 3], opposite = c[(k + 2) % 3];
        const auto across = s.edge_face.find(place_edge(s, b, a));
        const int neighbour = across == s.edge_face.end() ? -1 : across->second;
        const int m = split_point(s, a, b);
        set_face(s, top.face, a, m, opposite, true);
        const int second = new_face(s, m, b, opposite);
        std::vector<int> changed = {top.face, second};
        added++;
        if (neighbour >= 0 && neighbour != top.face) {
            const int *n = &part.mesh.faces[3 * size_t(neighbour)];
            int j = 0;
            while (j < 3 && !(s.place[size_t(n[j])] == s.place[size_t(b)] && s.place[size_t(n[(j + 1) % 3])] == s.place[size_t(a)]))
                j++;
            if (j < 3) {
                // Across a seam the neighbour's own vertices, and its own midpoint at the same place.
                const int own_b = n[j], own_a = n[(j + 1) % 3], far = n[(j + 2) % 3];
                const int own_m = own_a == a && own_b == b ? m : split_point(s, own_a, own_b);
                set_face(s, neighbour, own_b, own_m, far, true);
                changed.push_back(neighbour);
                changed.push_back(new_face(s, own_m, own_a, far));
                added++;
            }
        }
        for (int f : changed)
            consider(top.part, f);
    }
    return added;
}

} // namespace shimmerpool

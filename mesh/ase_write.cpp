/*
 * Writes a triangle mesh as ASE text, piece by piece, so that a large model need not be held as
 * one string. write_ase formats each line in a line_buffer, which block_writer empties into a
 * growing block and passes to the caller's sink. Vertices, faces, colours, colour faces and
 * normals follow each other in that order, and face normals are computed on the way. ase_text runs
 * the same path with a sink that collects the blocks in a string.
 */
#include "mesh/ase_write.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>

namespace shimmerpool {

char *put_fixed4(char *out, double v)
{
    // Scaled by 10^4 the value is an integer and a rest; fma gives the product's rounding error, so a
    // product that lands on exactly .5 still rounds the way its exact value does.
    const double p = v * 1e4;
    // Written as a negated comparison so that NaN takes this branch too. Below 10^15 a double
    // still holds halves exactly, which the tie test further down relies on, and the rounded value
    // fits the integer n.
    if (!(std::fabs(p) < 1e15))
        return std::to_chars(out, out + 32, v).ptr;  // the shortest form that reads back: no model is that large
    const double error = std::fma(v, 1e4, -p);
    // In the default rounding mode ties go to the even neighbour: 0.03125 scales to exactly 312.5,
    // becomes 312 and is written 0.0312. The correction below acts only when the product was
    // itself rounded onto the half.
    double r = std::nearbyint(p);
    if (std::fabs(p - r) == 0.5 && error != 0)
        r = error > 0 ? std::floor(p) + 1 : std::floor(p);
    // The sign comes from v, not from the rounded value, so -0.00001 gives -0.0000 as printf does.
    if (std::signbit(v))
        *out++ = '-';
    const unsigned long long n = static_cast<unsigned long long>(std::fabs(r));
    out = std::to_chars(out, out + 24, n / 10000).ptr;
    *out++ = '.';
    // The fraction needs its leading zeros, so its digits are set one at a time: for 1.0203, n is
    // 10203, the whole part 1 and the fraction 203, written as 0203.
    const unsigned fraction = static_cast<unsigned>(n % 10000);
    out[0] = static_cast<char>('0' + fraction / 1000);
    out[1] = static_cast<char>('0' + fraction / 100 % 10);
    out[2] = static_cast<char>('0' + fraction / 10 % 10);
    out[3] = static_cast<char>('0' + fraction % 10);
    return out + 4;
}

namespace {

// Numbers go straight into a line buffer: printf's "%.4f" and "%5d" layout, without its cost on
// millions of lines.
struct line_buffer {
    // None of the methods checks for room, so whatever is gathered between two calls of
    // block_writer::add must fit here. The longest group is a face normal with its three vertex
    // normals, four lines in all.
    char text[512];
    // Points into this object's own text, so a copied line_buffer would go on writing into the
    // original.
    char *end = text;

    void put(const char *s)
    {
        const size_t n = strlen(s);
        memcpy(end, s, n);
        end += n;
    }
    void put(char c) { *end++ = c; }
    void real(double v) { end = put_fixed4(end, v); }
    void whole(long long v, int width = 0)
    {
        char digits[24];
        char *const stop = std::to_chars(digits, digits + sizeof digits, v).ptr;
        // Padding only fills up to width and never cuts: at width 5, 12 gets three spaces, while
        // 123456 makes pad negative and is written whole.
        for (long pad = width - (stop - digits); pad > 0; pad--)
            *end++ = ' ';
        memcpy(end, digits, static_cast<size_t>(stop - digits));
        end += stop - digits;
    }
    void triple(const float *v)
    {
        for (int k = 0; k < 3; k++) {
            put('\t');
            real(v[k]);
        }
    }
    // keyword, index (right-aligned to width), three numbers, end of line.
    void numbered_triple(const char *keyword, size_t index, int width, const float *v)
    {
        put(keyword);
        whole(static_cast<long long>(index), width);
        triple(v);
        put('\n');
    }
};

// The text in blocks of about a megabyte, each handed to the sink as it fills.
struct block_writer {
    // Only a reference is kept, so the sink must outlive the writer.
    const std::function<bool(const char *, size_t)> &sink;
    std::string block;
    bool ok = true;

    void add(const char *s, size_t n)
    {
        // A piece is appended whole before the size is checked, so blocks end between pieces and
        // can run a little over a megabyte. The reserve in write_ase leaves space for that.
        block.append(s, n);
        if (block.size() >= (1u << 20))
            flush();
    }
    void add(const std::string &s) { add(s.data(), s.size()); }
    void add(const char *s) { add(s, strlen(s)); }
    void add(line_buffer &b)
    {
        add(b.text, static_cast<size_t>(b.end - b.text));
        // Rewinds the line buffer for the next line; without this, earlier text would be sent
        // again.
        b.end = b.text;
    }
    void flush()
    {
        // Once the sink has refused a block, ok stays false and later blocks are dropped without
        // another call.
        if (ok && !block.empty())
            ok = sink(block.data(), block.size());
        block.clear();
    }
};

// The differences are taken in float, as the positions are stored, and the rest in double.
void face_normal(const tri_mesh &m, const int *abc, double *out)
{
    const float *p0 = &m.positions[3 * abc[0]], *p1 = &m.positions[3 * abc[1]], *p2 = &m.positions[3 * abc[2]];
    const double ux = p1[0] - p0[0], uy = p1[1] - p0[1], uz = p1[2] - p0[2];
    const double vx = p2[0] - p0[0], vy = p2[1] - p0[1], vz = p2[2] - p0[2];
    // The cross product of AB and AC, so the corner order decides the side: (0,0,0), (1,0,0),
    // (0,1,0) gives +z.
    const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
    const double l = std::sqrt(x * x + y * y + z * z);
    if (l > 0) {
        const double r = 1.0 / l;
        out[0] = r * x, out[1] = r * y, out[2] = r * z;
    } else {
        // A triangle with two corners in one place has no direction; +z stands in, which avoids a
        // division by zero and keeps the normal at unit length.
        out[0] = 0, out[1] = 0, out[2] = 1;
    }
}

void put_header(const std::string &name, block_writer &out)
{
    out.add("*3DSMAX_ASCIIEXPORT\t200\n");
    out.add("*COMMENT \"AsciiExport Version  2,00 - written by shimmerpool-assets\"\n");
    out.add("*SCENE {\n\t*SCENE_FILENAME \"shimmerpool.max\"\n\t*SCENE_FIRSTFRAME 0\n\t*SCENE_LASTFRAME 100\n"
           "\t*SCENE_FRAMESPEED 30\n\t*SCENE_TICKSPERFRAME 160\n"
           "\t*SCENE_BACKGROUND_STATIC 0.0000\t0.0000\t0.0000\n\t*SCENE_AMBIENT_STATIC 0.0000\t0.0000\t0.0000\n}\n");
    // The single material has index 0, the number that MATERIAL_REF and each face's MESH_MTLID
    // give.
    out.add("*MATERIAL_LIST {\n\t*MATERIAL_COUNT 1\n\t*MATERIAL 0 {\n\t\t*MATERIAL_NAME \"Shell\"\n"
           "\t\t*MATERIAL_CLASS \"Standard\"\n\t\t*MATERIAL_AMBIENT 0.5882\t0.5882\t0.5882\n"
           "\t\t*MATERIAL_DIFFUSE 0.9000\t0.8000\t0.7000\n\t\t*MATERIAL_SPECULAR 0.9000\t0.9000\t0.9000\n"
           "\t\t*MATERIAL_SHINE 0.2500\n\t\t*MATERIAL_SHINESTRENGTH 0.0500\n\t\t*MATERIAL_TRANSPARENCY 0.0000\n"
           "\t\t*MATERIAL_WIRESIZE 1.0000\n\t\t*MATERIAL_SHADING Blinn\n\t}\n}\n");
    out.add("*GEOMOBJECT {\n\t*NODE_NAME \"" + name + "\"\n\t*NODE_TM {\n\t\t*NODE_NAME \"" + name + "\"\n");
    // An identity transform, matching the vertices, which are written just as the mesh stores
    // them.
    out.add("\t\t*INHERIT_POS 0 0 0\n\t\t*INHERIT_ROT 0 0 0\n\t\t*INHERIT_SCL 0 0 0\n"
           "\t\t*TM_ROW0 1.0000\t0.0000\t0.0000\n\t\t*TM_ROW1 0.0000\t1.0000\t0.0000\n"
           "\t\t*TM_ROW2 0.0000\t0.0000\t1.0000\n\t\t*TM_ROW3 0.0000\t0.0000\t0.0000\n"
           "\t\t*TM_POS 0.0000\t0.0000\t0.0000\n\t\t*TM_ROTAXIS 0.0000\t0.0000\t0.0000\n\t\t*TM_ROTANGLE 0.0000\n"
           "\t\t*TM_SCALE 1.0000\t1.0000\t1.0000\n\t\t*TM_SCALEAXIS 0.0000\t0.0000\t0.0000\n"
           "\t\t*TM_SCALEAXISANG 0.0000\n\t}\n");
}

} // namespace

bool write_ase(const tri_mesh &m, const std::string &name, const std::function<bool(const char *, size_t)> &sink)
{
    // Colours and normals are looked up by the same vertex numbers as positions, so they need
    // three entries per vertex too, and each face index must be below vertices.
    const size_t vertices = m.positions.size() / 3, faces = m.faces.size() / 3;
    block_writer out{sink, {}};
    out.block.reserve(2u << 20);
    put_header(name, out);
    line_buffer b;
    // The text around the number also closes the previous section and opens the next, so the
    // braces balance only if these calls and the loops keep their order.
    auto count_line = [&](const char *before, size_t n, const char *after) {
        b.put(before);
        b.whole(static_cast<long long>(n));
        b.put(after);
        out.add(b);
    };
    count_line("\t*MESH {\n\t\t*TIMEVALUE 0\n\t\t*MESH_NUMVERTEX ", vertices, "\n");
    count_line("\t\t*MESH_NUMFACES ", faces, "\n\t\t*MESH_VERTEX_LIST {\n");
    for (size_t v = 0; v < vertices; v++) {
        b.numbered_triple("\t\t\t*MESH_VERTEX ", v, 5, &m.positions[3 * v]);
        out.add(b);
    }
    out.add("\t\t}\n\t\t*MESH_FACE_LIST {\n");
    for (size_t f = 0; f < faces; f++) {
        const int *abc = &m.faces[3 * f];
        b.put("\t\t\t*MESH_FACE ");
        b.whole(static_cast<long long>(f), 5);
        b.put(":    A: ");
        b.whole(abc[0], 5);
        b.put(" B: ");
        b.whole(abc[1], 5);
        b.put(" C: ");
        b.whole(abc[2], 5);
        b.put(" AB:    1 BC:    1 CA:    0\t *MESH_SMOOTHING 1 \t*MESH_MTLID 0\n");
        out.add(b);
    }
    count_line("\t\t}\n\t\t*MESH_NUMTVERTEX 0\n\t\t*MESH_NUMCVERTEX ", vertices, "\n\t\t*MESH_CVERTLIST {\n");
    for (size_t v = 0; v < vertices; v++) {
        b.numbered_triple("\t\t\t*MESH_VERTCOL ", v, 0, &m.colours[3 * v]);
        out.add(b);
    }
    count_line("\t\t}\n\t\t*MESH_NUMCVFACES ", faces, "\n\t\t*MESH_CFACELIST {\n");
    for (size_t f = 0; f < faces; f++) {
        b.put("\t\t\t*MESH_CFACE ");
        b.whole(static_cast<long long>(f));
        for (int k = 0; k < 3; k++) {
            b.put('\t');
            // Colours are stored per vertex, so a colour face repeats the indices of its mesh
            // face.
            b.whole(m.faces[3 * f + k]);
        }
        b.put('\n');
        out.add(b);
    }
    out.add("\t\t}\n\t\t*MESH_NORMALS {\n");
    for (size_t f = 0; f < faces; f++) {
        const int *abc = &m.faces[3 * f];
        double fn[3];
        face_normal(m, abc, fn);
        b.put("\t\t\t*MESH_FACENORMAL ");
        b.whole(static_cast<long long>(f));
        for (double c : fn) {
            b.put('\t');
            b.real(c);
        }
        b.put('\n');
        for (int k = 0; k < 3; k++) {
            b.numbered_triple("\t\t\t\t*MESH_VERTEXNORMAL ", static_cast<size_t>(abc[k]), 0, &m.normals[3 * abc[k]]);
        }
        out.add(b);
    }
    out.add("\t\t}\n\t}\n\t*PROP_MOTIONBLUR 0\n\t*PROP_CASTSHADOW 1\n\t*PROP_RECVSHADOW 1\n\t*MATERIAL_REF 0\n}\n");
    // Sends the last, partly filled block; it has to come before ok is read, since this call can
    // fail as well.
    out.flush();
    return out.ok;
}

std::string ase_text(const tri_mesh &m, const std::string &name)
{
    std::string text;
    write_ase(m, name, [&](const char *data, size_t size) {
        text.append(data, size);
        return true;
    });
    return text;
}

} // namespace shimmerpool

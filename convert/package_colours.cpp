/*
 * Parses a 3MF package's model XML in one pass and puts the colours and texture coordinates it
 * finds on an assimp scene. The expat callbacks keep their place (open group, open object) in the
 * package_model, which later steps only read. Mixed and layered groups are worked out as they are
 * met, so they can use only groups listed before them. Reading must come before colouring, and the
 * scene's meshes must still have the file's own vertex and triangle order, because that is how
 * they are matched to objects. A matched mesh that shows a colour or texture is rebuilt with three
 * vertices to a triangle.
 */
#include "convert/package_colours.h"

#include <assimp/material.h>
#include <assimp/scene.h>
#include <expat.h>
#include <unzip.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace shimmerpool {

namespace {

// The local name of an element or attribute: "m:color" and "color" alike.
const char *local(const char *name)
{
    const char *colon = strrchr(name, ':');
    return colon ? colon + 1 : name;
}

const char *attribute(const char **atts, const char *name)
{
    // Expat passes names and values in turn, ended by a null, hence the step of two.
    for (int k = 0; atts[k]; k += 2)
        if (strcmp(local(atts[k]), name) == 0)
            return atts[k + 1];
    return nullptr;
}

// Gives none for an absent or empty attribute, for trailing text and for a negative: "12" is 12,
// while "12a" and "-3" are none. Callers can thus use -1 to mean "not given".
long long whole(const char **atts, const char *name, long long none)
{
    const char *text = attribute(atts, name);
    if (!text || !*text)
        return none;
    char *end = nullptr;
    const long long v = strtoll(text, &end, 10);
    return *end == '\0' && v >= 0 ? v : none;
}

// "#RRGGBB" or "#RRGGBBAA" as r g b from 0 to 1; grey when it is neither.
std::array<float, 3> colour_of(const char *text)
{
    std::array<float, 3> rgb = {0.8f, 0.8f, 0.8f};
    if (!text || text[0] != '#' || (strlen(text) != 7 && strlen(text) != 9))
        return rgb;
    for (int k = 0; k < 3; k++) {
        // In "#FF8000", k = 1 takes characters 3 and 4, "80", which is 128 / 255 or about 0.5. The
        // alpha digits are accepted but not used.
        char pair[3] = {text[1 + 2 * k], text[2 + 2 * k], '\0'};
        // Both digits are checked first because strtol alone would accept a sign or a space in the
        // pair.
        if (!isxdigit(static_cast<unsigned char>(pair[0])) || !isxdigit(static_cast<unsigned char>(pair[1])))
            return {0.8f, 0.8f, 0.8f};
        rgb[static_cast<size_t>(k)] = static_cast<float>(strtol(pair, nullptr, 16)) / 255.0f;
    }
    return rgb;
}

// "0 1 2" as numbers; a word that is none is -1.
std::vector<long long> numbers(const char *text)
{
    std::vector<long long> out;
    for (const char *p = text ? text : ""; *p;) {
        char *end = nullptr;
        const long long v = strtoll(p, &end, 10);
        if (end == p) {
            while (*p && !isspace(static_cast<unsigned char>(*p)))
                p++;
            // The -1 holds the bad word's place, so later numbers still line up with their layer
            // or share: "0 x 2" gives 0, -1, 2.
            out.push_back(-1);
        } else {
            out.push_back(v);
            p = end;
        }
        // Without this skip, a space at the end of the text would be read as one more word and add
        // a -1.
        while (*p && isspace(static_cast<unsigned char>(*p)))
            p++;
    }
    return out;
}

// Stops at the first word that is not a number, keeping those before it. Infinities and NaN become
// 0, which the mix then ignores.
std::vector<float> shares_of(const char *text)
{
    std::vector<float> out;
    for (const char *p = text ? text : ""; *p;) {
        char *end = nullptr;
        const float v = strtof(p, &end);
        if (end == p)
            break;
        out.push_back(std::isfinite(v) ? v : 0.0f);
        p = end;
    }
    return out;
}

// Called by expat at each opening tag. Entries are appended in file order, since a triangle refers
// to them by position within their group.
void XMLCALL on_start(void *data, const char *element, const char **atts)
{
    package_model &m = *static_cast<package_model *>(data);
    const std::string name = local(element);
    if (name == "basematerials" || name == "colorgroup") {
        m.group = whole(atts, "id", -1);
        // Naming the entry creates an empty list, so the group is known even if nothing follows. A
        // missing id gives group -1, and the checks on m.group below then ignore its children.
        m.colours[m.group];
    } else if (name == "base" && m.group >= 0) {
        // A colour that can't be read is still added, as grey, so the indices of those after it
        // don't shift.
        m.colours[m.group].push_back(colour_of(attribute(atts, "displaycolor")));
    } else if (name == "color" && m.group >= 0) {
        m.colours[m.group].push_back(colour_of(attribute(atts, "color")));
    } else if (name == "compositematerials") {
        m.group = whole(atts, "id", -1);
        m.colours[m.group];
        m.composite_of = whole(atts, "matid", -1);
        m.mixed = numbers(attribute(atts, "matindices"));
    } else if (name == "composite" && m.group >= 0) {
        // The mix of the base materials' colours in the shares given.
        const std::vector<float> shares = shares_of(attribute(atts, "values"));
        // An unknown matid gives an empty list here, so no share counts and the result is grey.
        const auto &bases = m.colours[m.composite_of];
        std::array<float, 3> rgb = {0, 0, 0};
        float sum = 0;
        for (size_t k = 0; k < shares.size() && k < m.mixed.size(); k++)
            if (m.mixed[k] >= 0 && static_cast<size_t>(m.mixed[k]) < bases.size() && shares[k] > 0) {
                for (size_t ch = 0; ch < 3; ch++)
                    rgb[ch] += shares[k] * bases[static_cast<size_t>(m.mixed[k])][ch];
                sum += shares[k];
            }
        // Dividing by the shares actually used means they need not add up to 1: with matindices "0
        // 2" and values "1 3", base 2 gives three quarters of the colour. With no usable share the
        // result is grey.
        for (float &v : rgb)
            v = sum > 0 ? v / sum : 0.8f;
        m.colours[m.group].push_back(rgb);
    } else if (name == "multiproperties") {
        m.group = whole(atts, "id", -1);
        m.colours[m.group];
        m.layers = numbers(attribute(atts, "pids"));
    } else if (name == "multi" && m.group >= 0) {
        // The first layer that is a colour; a texture layer's colour is not known here.
        const std::vector<long long> indices = numbers(attribute(atts, "pindices"));
        std::array<float, 3> rgb = {0.8f, 0.8f, 0.8f};
        for (size_t k = 0; k < m.layers.size(); k++) {
            const auto layer = m.colours.find(m.layers[k]);
            // A layer beyond the listed indices uses its entry 0. An index outside its layer makes
            // the search go on to the next layer.
            const long long index = k < indices.size() ? indices[k] : 0;
            if (layer != m.colours.end() && layer->first != m.group && index >= 0 && static_cast<size_t>(index) < layer->second.size()) {
                rgb = layer->second[static_cast<size_t>(index)];
                break;
            }
        }
        m.colours[m.group].push_back(rgb);
    } else if (name == "texture2dgroup") {
        m.group = whole(atts, "id", -1);
        m.in_texture_group = true;
        m.texture_groups[m.group].texture = whole(atts, "texid", -1);
    } else if (name == "tex2coord" && m.in_texture_group) {
        const char *u = attribute(atts, "u"), *v = attribute(atts, "v");
        m.texture_groups[m.group].uv.push_back({u ? strtof(u, nullptr) : 0.0f, v ? strtof(v, nullptr) : 0.0f});
    } else if (name == "texture2d") {
        const char *path = attribute(atts, "path");
        // The leading slash is dropped, as model_part does for the start part.
        if (path)
            m.texture_paths[whole(atts, "id", -1)] = path[0] == '/' ? path + 1 : path;
    } else if (name == "object") {
        m.object = package_object{};
        m.object.pid = whole(atts, "pid", -1);
        // An object that gives a pid but no pindex takes the group's first entry.
        m.object.pindex = whole(atts, "pindex", 0);
    } else if (name == "mesh") {
        m.in_mesh = true;
    } else if (name == "vertex" && m.in_mesh) {
        // Vertices are only counted; the count is compared with the mesh's in lists_as.
        m.object.vertices++;
    } else if (name == "triangle" && m.in_mesh) {
        package_triangle t{};
        t.v[0] = static_cast<uint32_t>(whole(atts, "v1", 0)), t.v[1] = static_cast<uint32_t>(whole(atts, "v2", 0));
        t.v[2] = static_cast<uint32_t>(whole(atts, "v3", 0));
        // Here -1 means not given, which look_of turns into a fallback to p1 or to the object's
        // property.
        t.pid = whole(atts, "pid", -1);
        t.p[0] = whole(atts, "p1", -1), t.p[1] = whole(atts, "p2", -1), t.p[2] = whole(atts, "p3", -1);
        m.object.triangles.push_back(t);
    }
}

void XMLCALL on_end(void *data, const char *element)
{
    package_model &m = *static_cast<package_model *>(data);
    const std::string name = local(element);
    if (name == "basematerials" || name == "colorgroup" || name == "texture2dgroup" || name == "compositematerials" ||
        name == "multiproperties") {
        // With the group closed, a stray colour element outside it adds nothing.
        m.group = -1;
        m.in_texture_group = false;
    } else if (name == "mesh") {
        m.in_mesh = false;
        // The object is listed when its mesh closes, so one without a mesh is never listed and
        // can't upset the matching of meshes to objects.
        m.objects.push_back(std::move(m.object));
        m.object = package_object{};
    }
}

// The package's part named inner, whole; false when it is not there or larger than most.
bool read_part(unzFile archive, const char *inner, std::string &bytes, uint64_t most)
{
    unz_file_info64 info{};
    // The 2 makes the name search ignore case. The stated size is checked before the buffer is
    // sized from it.
    if (unzLocateFile(archive, inner, 2) != UNZ_OK || unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.uncompressed_size > most || unzOpenCurrentFile(archive) != UNZ_OK)
        return false;
    bytes.resize(static_cast<size_t>(info.uncompressed_size));
    // A short read counts as failure; an empty part counts as read.
    const bool read = bytes.empty() || unzReadCurrentFile(archive, &bytes[0], static_cast<unsigned>(bytes.size())) == static_cast<int>(bytes.size());
    unzCloseCurrentFile(archive);
    return read;
}

// The start part the package's relationships name ("/3D/3dmodel.model" as a rule).
std::string model_part(unzFile archive)
{
    std::string rels;
    if (read_part(archive, "_rels/.rels", rels, 1 << 20)) {
        const size_t type = rels.find("/3dmodel\"");
        // Goes back from the type to the start of its element, so Target is found whether it
        // stands before or after the type.
        const size_t start = type == std::string::npos ? std::string::npos : rels.rfind('<', type);
        const size_t target = start == std::string::npos ? std::string::npos : rels.find("Target=\"", start);
        const size_t end = target == std::string::npos ? std::string::npos : rels.find('"', target + 8);
        // The closing quote must come before the element's end, or the Target belongs to a later
        // relationship. "/3D/a.model" is returned as "3D/a.model".
        if (end != std::string::npos && end < rels.find('>', start)) {
            std::string part = rels.substr(target + 8, end - target - 8);
            return part.empty() || part[0] != '/' ? part : part.substr(1);
        }
    }
    return "3D/3dmodel.model";
}

// The archive is closed before parsing, as the text is in memory by then. When parsing fails, m
// keeps whatever was read before the error.
bool read_model_part(const std::string &path, package_model &m)
{
    unzFile archive = unzOpen64(path.c_str());
    if (!archive)
        return false;
    std::string xml;
    // A model part of more than 2 GB is more than any mesh the converter takes.
    const bool read = read_part(archive, model_part(archive).c_str(), xml, 2u << 30);
    unzClose(archive);
    if (!read)
        return false;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &m);
    XML_SetElementHandler(parser, on_start, on_end);
    // The final 1 says this is the whole document, so an element left open is an error.
    const bool parsed = XML_Parse(parser, xml.data(), static_cast<int>(std::min<size_t>(xml.size(), INT32_MAX)), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return parsed;
}

// What a triangle's corner k shows: a colour, or a place in a texture.
struct corner_look {
    bool coloured = false, textured = false;
    std::array<float, 3> rgb = {0, 0, 0};
    std::array<float, 2> uv = {0, 0};
    long long texture = -1;
};

// Both flags stay false for an unknown group or an index past its end, which tells look_of to try
// the object's property.
corner_look look_at(const package_model &m, long long pid, long long index)
{
    corner_look look;
    if (pid < 0 || index < 0)
        return look;
    const auto colours = m.colours.find(pid);
    if (colours != m.colours.end() && static_cast<size_t>(index) < colours->second.size()) {
        look.coloured = true;
        look.rgb = colours->second[static_cast<size_t>(index)];
    }
    const auto group = m.texture_groups.find(pid);
    if (group != m.texture_groups.end() && static_cast<size_t>(index) < group->second.uv.size()) {
        look.textured = true;
        look.uv = group->second.uv[static_cast<size_t>(index)];
        look.texture = group->second.texture;
    }
    return look;
}

// What the triangle's corner k shows: its own property, else the object's.
corner_look look_of(const package_model &m, const package_object &o, const package_triangle &t, int k)
{
    // A corner without its own index takes p1, so a triangle giving only pid 5 and p1 2 shows
    // entry 2 of group 5 at all three corners.
    const corner_look own = t.pid >= 0 ? look_at(m, t.pid, t.p[k] >= 0 ? t.p[k] : t.p[0]) : corner_look{};
    return own.coloured || own.textured ? own : look_at(m, o.pid, o.pindex);
}

// Compares counts, then every corner's index in order; positions are not compared. It also makes
// sure each index is within the mesh's vertices, which give_corners relies on when it copies them.
bool lists_as(const aiMesh &mesh, const package_object &o)
{
    if (mesh.mNumVertices != o.vertices || mesh.mNumFaces != o.triangles.size() || !mesh.mVertices || !mesh.mFaces)
        return false;
    for (unsigned f = 0; f < mesh.mNumFaces; f++) {
        const aiFace &face = mesh.mFaces[f];
        if (face.mNumIndices != 3 || !face.mIndices)
            return false;
        for (int k = 0; k < 3; k++)
            if (face.mIndices[k] != o.triangles[f].v[k] || face.mIndices[k] >= mesh.mNumVertices)
                return false;
    }
    return true;
}

// A material with no texture, for parts coloured corner by corner.
unsigned plain_material(aiScene &scene, int &made)
{
    // made is the index of the material once it exists, so meshes coloured by corner share one.
    if (made >= 0)
        return static_cast<unsigned>(made);
    // The scene's array has no spare slot, so its pointers are copied to one longer by one. With 3
    // materials the new one gets index 3 and the count becomes 4.
    aiMaterial **materials = new aiMaterial *[scene.mNumMaterials + 1];
    std::copy(scene.mMaterials, scene.mMaterials + scene.mNumMaterials, materials);
    materials[scene.mNumMaterials] = new aiMaterial;
    const aiString name("package colours");
    materials[scene.mNumMaterials]->AddProperty(&name, AI_MATKEY_NAME);
    scene.mMaterials = materials;
    made = static_cast<int>(scene.mNumMaterials++);
    return static_cast<unsigned>(made);
}

// The mesh with a vertex for every corner, so that each corner has its own colour or coordinate.
void give_corners(aiMesh &mesh, const package_model &m, const package_object &o, aiScene &scene, int &plain)
{
    const unsigned faces = mesh.mNumFaces, corners = 3 * faces;
    // Looks are gathered before anything is changed, so a mesh that shows no colour or texture
    // keeps its shared vertices.
    std::vector<corner_look> looks(corners);
    bool coloured = false, textured = false, all_textured = true;
    for (unsigned f = 0; f < faces; f++)
        for (int k = 0; k < 3; k++) {
            corner_look &l = looks[3 * f + static_cast<unsigned>(k)] = look_of(m, o, o.triangles[f], k);
            coloured = coloured || l.coloured;
            textured = textured || l.textured;
            all_textured = all_textured && l.textured;
        }
    if (!coloured && !textured)
        return;
    // A part partly textured shows its texture at the corners, as colours: one mesh takes one source.
    const bool keep_texture = all_textured;
    aiVector3D *positions = new aiVector3D[corners];
    aiVector3D *normals = mesh.mNormals ? new aiVector3D[corners] : nullptr;
    aiVector3D *uvs = keep_texture ? new aiVector3D[corners] : nullptr;
    // Exactly one of uvs and colours is made, and the later steps test uvs to tell which.
    aiColor4D *colours = keep_texture ? nullptr : new aiColor4D[corners];
    for (unsigned f = 0; f < faces; f++)
        for (unsigned k = 0; k < 3; k++) {
            // The old index is read here before the end of the loop overwrites it with c. A cube
            // of 8 vertices and 12 triangles ends with 36 vertices.
            const unsigned c = 3 * f + k, v = mesh.mFaces[f].mIndices[k];
            positions[c] = mesh.mVertices[v];
            if (normals)
                normals[c] = mesh.mNormals[v];
            const corner_look &l = looks[c];
            if (uvs) {
                uvs[c] = aiVector3D(l.uv[0], l.uv[1], 0);
            } else {
                // Grey stays for a corner with no property and for one whose texture could not be
                // decoded.
                float rgb[3] = {0.8f, 0.8f, 0.8f};
                if (l.coloured) {
                    std::copy(l.rgb.begin(), l.rgb.end(), rgb);
                } else if (l.textured) {
                    const auto known = m.textures.find(l.texture);
                    if (known != m.textures.end() && !known->second.rgb.empty())
                        sample_texture(known->second, l.uv[0], l.uv[1], rgb);
                }
                colours[c] = aiColor4D(rgb[0], rgb[1], rgb[2], 1);
            }
            mesh.mFaces[f].mIndices[k] = c;
        }
    // The arrays replaced are not freed: the heap the importer left may not bear it.
    mesh.mVertices = positions;
    mesh.mNormals = normals;
    // Tangents, old colours and old coordinates are dropped because they have an entry for each
    // old vertex and would no longer fit the new count.
    mesh.mTangents = mesh.mBitangents = nullptr;
    for (unsigned s = 0; s < AI_MAX_NUMBER_OF_COLOR_SETS; s++)
        mesh.mColors[s] = nullptr;
    for (unsigned s = 0; s < AI_MAX_NUMBER_OF_TEXTURECOORDS; s++) {
        mesh.mTextureCoords[s] = nullptr;
        mesh.mNumUVComponents[s] = 0;
    }
    mesh.mNumVertices = corners;
    if (uvs) {
        mesh.mTextureCoords[0] = uvs;
        mesh.mNumUVComponents[0] = 2;
    } else {
        mesh.mColors[0] = colours;
        // A mesh that keeps its texture also keeps its material; one coloured by corner moves to
        // the material without a texture.
        mesh.mMaterialIndex = plain_material(scene, plain);
    }
}

} // namespace

bool is_3mf(const std::string &path)
{
    const size_t dot = path.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    // "Part.3MF" counts too. The unsigned char matters because tolower is undefined for negative
    // values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == "3mf";
}

// True even when the groups listed hold no entries.
bool has_colours(const package_model &m) { return !m.colours.empty() || !m.texture_groups.empty(); }

// A path that isn't a 3MF succeeds with nothing read. False means the package or its model part
// could not be read, and m.readable records that.
bool read_package_colours(const std::string &path, package_model &m)
{
    m.read = true;
    if (!is_3mf(path))
        return true;
    if (!read_model_part(path, m))
        return m.readable = false;
    // Only a part partly textured shows its texture as colours, made here.
    if (!m.colours.empty())
        for (const auto &[id, group] : m.texture_groups) {
            // Each texture is decoded once, however many groups use it. One that fails is left out
            // without failing the read, and its corners turn grey if they need a colour.
            const auto part = m.texture_paths.find(group.texture);
            texture_image image;
            std::string reason;
            if (part != m.texture_paths.end() && !m.textures.count(group.texture) && decode_packaged_image(path, part->second, image, reason)) {
                fill_transparent(image);
                m.textures.emplace(group.texture, std::move(image));
            }
        }
    return true;
}

// Changes the scene in place. Meshes that match no object are left as they were.
void colour_from_package(aiScene &scene, const package_model &m)
{
    if (m.colours.empty() && m.texture_groups.empty())
        return;
    int plain = -1;
    // The importer makes a mesh of each object, in the file's order: each mesh is matched to the next
    // object listed as it is.
    size_t next = 0;
    for (unsigned k = 0; scene.mMeshes && k < scene.mNumMeshes; k++) {
        aiMesh *mesh = scene.mMeshes[k];
        if (!mesh)
            continue;
        // The search starts after the last match, so two objects with identical lists go to their
        // meshes in order. If a mesh matches none, next stays put and the following mesh searches
        // from the same object.
        size_t o = next;
        while (o < m.objects.size() && !lists_as(*mesh, m.objects[o]))
            o++;
        if (o == m.objects.size())
            continue;
        give_corners(*mesh, m, m.objects[o], scene, plain);
        next = o + 1;
    }
}

} // namespace shimmerpool

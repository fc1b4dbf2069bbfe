#include "convert/model_import.h"

#include "convert/file_access.h"
#include "convert/package_colours.h"
#include "convert/texture_detail.h"

#include <assimp/DefaultIOSystem.h>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <tuple>
#include <unzip.h>
#include <vector>

namespace shimmerpool {

// The importer's own degenerate test also drops every triangle under 1e-6 square units, whatever the
// file's unit: off, so that a model in metres keeps its small faces (repeated corners still go).
// Projections (planar, cylindrical, spherical, box) become texture coordinates, and a texture's own
// scale and offset are applied to them, so that every texture is sampled as the file maps it.
const unsigned import_steps = aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_FindDegenerates |
                              aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices | aiProcess_GenUVCoords |
                              aiProcess_TransformUVCoords;

void prepare_importer(Assimp::Importer &importer)
{
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    importer.SetPropertyBool(AI_CONFIG_PP_FD_REMOVE, true);
    importer.SetPropertyBool(AI_CONFIG_PP_FD_CHECKAREA, false);
}

std::string importer_text(const std::string &text, size_t most)
{
    std::string line;
    for (char c : text) {
        // A run of spaces is one: an empty name in the importer's words ("The mesh  contains") leaves no gap.
        const bool space = static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
        if (!(space && (line.empty() || line.back() == ' ')))
            line += space ? ' ' : c;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    if (line.size() <= most)
        return line;
    // Cut at a character's start, not inside one of UTF-8's continuation bytes, with room for the "…".
    size_t cut = most >= 3 ? most - 3 : 0;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
        cut--;
    return line.substr(0, cut) + "\u2026";
}

namespace {

// The files the importer opens besides the model (an OBJ's .mtl, a glTF's buffers): only regular files,
// so that a FIFO or a device named there cannot hold the import until its time runs out, and only those
// the access allows, so that a model cannot make the importer read any file on the machine. Deriving from
// the importer's own file system is its one way to see what it opens.
struct checked_files : Assimp::DefaultIOSystem {
    file_access access;
    std::vector<model_message> *warnings = nullptr;
    std::vector<std::string> *outside = nullptr;  // files refused for lying outside, in the order asked for

    // Whether file may be opened; a file that is there but not allowed is noted.
    bool allowed(const char *file) const
    {
        struct stat st {};
        if (!file || stat(file, &st) != 0)
            return false;
        if (!may_read(access, file)) {
            if (outside && std::find(outside->begin(), outside->end(), file) == outside->end())
                outside->push_back(file);
            return false;
        }
        return true;
    }
    bool Exists(const char *file) const override
    {
        struct stat st {};
        return allowed(file) && stat(file, &st) == 0 && S_ISREG(st.st_mode);
    }
    Assimp::IOStream *Open(const char *file, const char *mode) override
    {
        if (!allowed(file))
            return nullptr;
        struct stat st {};
        if (stat(file, &st) == 0 && !S_ISREG(st.st_mode)) {
            const std::string warning = std::string("skipped ") + file + ": not a regular file";
            if (warnings && std::none_of(warnings->begin(), warnings->end(), [&](const model_message &w) { return w.before == warning; }))
                warnings->push_back({warning, "", ""});
            return nullptr;
        }
        return Assimp::DefaultIOSystem::Open(file, mode);
    }
};

// The parts of a scene the importer's check looks at that no mesh depends on (and a mesh with nothing in
// it, which adds nothing): a defect there is no reason to refuse the meshes.
bool concerns_no_mesh(const std::string &reason)
{
    for (const char *part : {"aiAnimation", "aiNodeAnim", "aiMeshAnim", "aiMeshMorphAnim", "mAnimations", "mChannels", "aiCamera",
                             "mCameras", "aiLight", "mLights", "aiBone", "mBones", "Bone ", "contains no faces",
                             "contains no vertices", "mNumMeshes is 0"})
        if (reason.find(part) != std::string::npos)
            return true;
    return false;
}

const std::string validation_failed = "Validation failed: ";

// The importer's words as they are carried in a message: one line, and bounded, since a damaged file can
// make them any length; a reporter cuts them again to fit its own line.
const size_t carried_words = 4096;

[[noreturn]] void refuse(const std::string &before, const std::string &said = "", const std::string &after = "")
{
    throw model_failure({before, said.empty() ? "" : importer_text(said, carried_words), after});
}

// Faces meeting at a sharper angle keep a crease: a box stays a box.
const double smoothing_angle = 80;

// A mesh whose arrays are there as its counts say; the library's scenes are not always so.
bool whole_mesh(const aiMesh *m)
{
    if (!m || (m->mNumVertices && !m->mVertices) || (m->mNumFaces && !m->mFaces))
        return false;
    for (unsigned f = 0; f < m->mNumFaces; f++)
        if (m->mFaces[f].mNumIndices && !m->mFaces[f].mIndices)
            return false;
    return true;
}

aiMatrix4x4 global_transform(const aiNode *node)
{
    aiMatrix4x4 m;
    for (; node; node = node->mParent)
        m = node->mTransformation * m;
    return m;
}

const aiNode *node_of_mesh(const aiNode *node, unsigned mesh)
{
    for (unsigned k = 0; node && k < node->mNumMeshes; k++)
        if (node->mMeshes && node->mMeshes[k] == mesh)
            return node;
    for (unsigned c = 0; node && node->mChildren && c < node->mNumChildren; c++)
        if (const aiNode *found = node_of_mesh(node->mChildren[c], mesh))
            return found;
    return nullptr;
}

bool is_collada(const std::string &path)
{
    const size_t dot = path.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == "dae" || ext == "zae";
}

// A Collada skin's mesh as the scene shows it: the importer puts the skin's bind-shape matrix into the
// bones and leaves the vertices as the geometry lists them, so a skin that turns its mesh would stand
// wrong. Each vertex is skinned in the scene's pose (the joints' nodes, the bones' offsets, the weights
// made to sum to one) and brought back into its own node's frame, which the baking applies after.
void pose_skins(aiScene &scene)
{
    for (unsigned m = 0; scene.mMeshes && m < scene.mNumMeshes; m++) {
        aiMesh *mesh = scene.mMeshes[m];
        if (!whole_mesh(mesh) || !mesh->mNumBones || !mesh->mBones)
            continue;
        const aiNode *own = node_of_mesh(scene.mRootNode, m);
        const aiMatrix4x4 back = own ? global_transform(own).Inverse() : aiMatrix4x4();
        std::vector<aiVector3D> moved(mesh->mNumVertices, aiVector3D(0, 0, 0)), turned(mesh->mNumVertices, aiVector3D(0, 0, 0));
        std::vector<float> weight(mesh->mNumVertices, 0);
        for (unsigned b = 0; b < mesh->mNumBones; b++) {
            const aiBone *bone = mesh->mBones[b];
            const aiNode *joint = bone && scene.mRootNode ? scene.mRootNode->FindNode(bone->mName) : nullptr;
            if (!joint || !bone->mWeights)
                continue;
            const aiMatrix4x4 skin = back * global_transform(joint) * bone->mOffsetMatrix;
            const aiMatrix3x3 turn(skin);
            for (unsigned w = 0; w < bone->mNumWeights; w++) {
                const aiVertexWeight &vw = bone->mWeights[w];
                if (vw.mVertexId >= mesh->mNumVertices || !(vw.mWeight > 0))
                    continue;
                moved[vw.mVertexId] += vw.mWeight * (skin * mesh->mVertices[vw.mVertexId]);
                if (mesh->mNormals)
                    turned[vw.mVertexId] += vw.mWeight * (turn * mesh->mNormals[vw.mVertexId]);
                weight[vw.mVertexId] += vw.mWeight;
            }
        }
        for (unsigned v = 0; v < mesh->mNumVertices; v++) {
            if (!(weight[v] > 0))
                continue;
            mesh->mVertices[v] = moved[v] / weight[v];
            if (mesh->mNormals && turned[v].Length() > 0)
                mesh->mNormals[v] = turned[v].Normalize();
        }
    }
}

aiVector3D cross_of(const aiMesh &m, const aiFace &face)
{
    const aiVector3D &a = m.mVertices[face.mIndices[0]], &b = m.mVertices[face.mIndices[1]], &c = m.mVertices[face.mIndices[2]];
    const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
    const double l = std::sqrt(x * x + y * y + z * z);
    if (!(l > 0))
        return aiVector3D(0, 0, 0);
    return aiVector3D(static_cast<ai_real>(x / l), static_cast<ai_real>(y / l), static_cast<ai_real>(z / l));
}

// A triangle with its corners inside the mesh and not in one line (a repeated corner is in one line);
// there is no limit on its size.
bool usable_face(const aiMesh &m, const aiFace &face)
{
    if (face.mNumIndices != 3)
        return false;
    for (unsigned k = 0; k < 3; k++)
        if (face.mIndices[k] >= m.mNumVertices)
            return false;
    return !cross_of(m, face).Equal(aiVector3D(0, 0, 0), 0);
}

// Appends to an array of the mesh's vertices a copy of each vertex that copied_from names.
template <typename T> void grow(T *&values, unsigned count, const std::vector<unsigned> &copied_from)
{
    if (!values || copied_from.empty())
        return;
    T *out = new T[count + copied_from.size()];
    std::copy(values, values + count, out);
    for (size_t k = 0; k < copied_from.size(); k++)
        out[count + k] = values[copied_from[k]];
    delete[] values;
    values = out;
}

// Smooth normals for a mesh without them. Each corner takes the mean of the faces around its position
// (around every vertex there: a seam of the texture is no crease) that meet its own face within the
// smoothing angle. A vertex is split only where its corners' normals differ, along a crease, so an
// indexed mesh stays as indexed as it was.
void make_normals(aiMesh &m)
{
    const unsigned nv = m.mNumVertices, nf = m.mNumFaces;
    const unsigned none = UINT_MAX;
    // One number for every position, the lowest vertex there.
    std::vector<unsigned> place(nv);
    {
        std::vector<unsigned> order(nv);
        for (unsigned v = 0; v < nv; v++)
            order[v] = v;
        auto key = [&](unsigned v) { return std::make_tuple(m.mVertices[v].x, m.mVertices[v].y, m.mVertices[v].z, v); };
        std::sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return key(a) < key(b); });
        for (size_t k = 0; k < order.size(); k++)
            place[order[k]] = k > 0 && m.mVertices[order[k]] == m.mVertices[order[k - 1]] ? place[order[k - 1]] : order[k];
    }
    std::vector<aiVector3D> face_normal(nf);
    std::vector<unsigned> first(static_cast<size_t>(nv) + 1, 0);
    for (unsigned f = 0; f < nf; f++)
        if (usable_face(m, m.mFaces[f])) {
            face_normal[f] = cross_of(m, m.mFaces[f]);
            for (unsigned k = 0; k < 3; k++)
                first[place[m.mFaces[f].mIndices[k]] + 1]++;
        }
    for (unsigned v = 0; v < nv; v++)
        first[v + 1] += first[v];
    std::vector<unsigned> around(first[nv]), fill(first.begin(), first.end() - 1);
    for (unsigned f = 0; f < nf; f++)
        if (face_normal[f] != aiVector3D(0, 0, 0))
            for (unsigned k = 0; k < 3; k++)
                around[fill[place[m.mFaces[f].mIndices[k]]]++] = f;

    const ai_real least_cos = static_cast<ai_real>(std::cos(smoothing_angle * M_PI / 180));
    // A mesh too large to number its copies gets one normal a vertex.
    const bool may_split = static_cast<unsigned long long>(nv) + first[nv] <= UINT_MAX;
    std::vector<aiVector3D> normals(nv, aiVector3D(0, 0, 1));
    std::vector<bool> given(nv, false);
    std::vector<unsigned> next_copy(nv, none);  // the vertex's next copy with another normal
    std::vector<unsigned> copied_from;          // the vertex each copy repeats
    for (unsigned p = 0; p < nv; p++) {
        for (unsigned i = first[p]; i < first[p + 1]; i++) {
            const aiVector3D &own = face_normal[around[i]];
            aiVector3D sum(0, 0, 0);
            for (unsigned j = first[p]; j < first[p + 1]; j++)
                if (own * face_normal[around[j]] >= least_cos)
                    sum += face_normal[around[j]];
            const ai_real length = sum.Length();
            const aiVector3D n = length > 0 ? sum / length : own;
            aiFace &face = m.mFaces[around[i]];
            unsigned k = 0;
            while (k < 2 && (face.mIndices[k] >= nv || place[face.mIndices[k]] != p))
                k++;
            const unsigned v = face.mIndices[k];
            unsigned target = v;
            if (!given[v]) {
                normals[v] = n, given[v] = true;
            } else if (may_split) {
                while (normals[target] != n && next_copy[target] != none)
                    target = next_copy[target];
                if (normals[target] != n) {
                    next_copy[target] = nv + static_cast<unsigned>(copied_from.size());
                    target = next_copy[target];
                    copied_from.push_back(v);
                    normals.push_back(n);
                    next_copy.push_back(none);
                }
            }
            face.mIndices[k] = target;
        }
    }
    const unsigned total = nv + static_cast<unsigned>(copied_from.size());
    grow(m.mVertices, nv, copied_from);
    grow(m.mTangents, nv, copied_from);
    grow(m.mBitangents, nv, copied_from);
    for (unsigned c = 0; c < AI_MAX_NUMBER_OF_COLOR_SETS; c++)
        grow(m.mColors[c], nv, copied_from);
    for (unsigned t = 0; t < AI_MAX_NUMBER_OF_TEXTURECOORDS; t++)
        grow(m.mTextureCoords[t], nv, copied_from);
    m.mNormals = new aiVector3D[total];
    std::copy(normals.begin(), normals.end(), m.mNormals);
    m.mNumVertices = total;
}


// An axis the scene's metadata states (FBX: "UpAxis" and "UpAxisSign", "FrontAxis" and
// "FrontAxisSign"); 0 when it states none.
int stated_axis(const aiScene &scene, const char *axis_key, const char *sign_key)
{
    int32_t axis = 0, sign = 1;
    if (!scene.mMetaData || !scene.mMetaData->Get(axis_key, axis) || axis < 0 || axis > 2)
        return 0;
    if (!scene.mMetaData->Get(sign_key, sign))
        sign = 1;
    return (axis + 1) * (sign < 0 ? -1 : 1);
}

// The arrays that hold one value per vertex, each with its size in bytes per vertex.
std::vector<std::pair<const unsigned char *, size_t>> vertex_arrays(const aiMesh &m)
{
    std::vector<std::pair<const unsigned char *, size_t>> arrays;
    auto add = [&](const void *values, size_t size) {
        if (values)
            arrays.push_back({static_cast<const unsigned char *>(values), size});
    };
    add(m.mVertices, sizeof(aiVector3D));
    add(m.mNormals, sizeof(aiVector3D));
    add(m.mTangents, sizeof(aiVector3D));
    add(m.mBitangents, sizeof(aiVector3D));
    for (unsigned c = 0; c < AI_MAX_NUMBER_OF_COLOR_SETS; c++)
        add(m.mColors[c], sizeof(aiColor4D));
    for (unsigned t = 0; t < AI_MAX_NUMBER_OF_TEXTURECOORDS; t++)
        add(m.mTextureCoords[t], sizeof(aiVector3D));
    return arrays;
}

// Keeps the vertices kept names, in that order.
template <typename T> void keep_vertices(T *&values, const std::vector<unsigned> &kept)
{
    if (!values)
        return;
    T *out = new T[kept.size()];
    for (size_t k = 0; k < kept.size(); k++)
        out[k] = values[kept[k]];
    delete[] values;
    values = out;
}

// Joins the vertices whose every value is the same to the bit: the corners a file gives each face anew
// (OBJ, STL) become shared, as the file meant them; an indexed mesh stays as it is.
void join_vertices(aiMesh &m)
{
    const unsigned n = m.mNumVertices;
    const auto arrays = vertex_arrays(m);
    auto same = [&](unsigned a, unsigned b) {
        for (const auto &array : arrays)
            if (std::memcmp(array.first + a * array.second, array.first + b * array.second, array.second) != 0)
                return false;
        return true;
    };
    auto hash = [&](unsigned v) {
        uint64_t h = 1469598103934665603ull;
        for (const auto &array : arrays)
            for (size_t k = 0; k < array.second; k++)
                h = (h ^ array.first[v * array.second + k]) * 1099511628211ull;
        return h;
    };
    size_t slots = 16;
    while (slots < 2 * static_cast<size_t>(n))
        slots *= 2;
    const unsigned none = UINT_MAX;
    // Numbered in the order the faces use them; a vertex no face uses goes, as in the importer's join.
    std::vector<unsigned> table(slots, none), number(n, none);
    std::vector<unsigned> kept;
    for (unsigned f = 0; f < m.mNumFaces; f++)
        for (unsigned k = 0; k < m.mFaces[f].mNumIndices; k++) {
            unsigned &index = m.mFaces[f].mIndices[k];
            if (index >= n)
                continue;
            if (number[index] == none) {
                size_t at = hash(index) & (slots - 1);
                while (table[at] != none && !same(kept[table[at]], index))
                    at = (at + 1) & (slots - 1);
                if (table[at] == none) {
                    table[at] = static_cast<unsigned>(kept.size());
                    kept.push_back(index);
                }
                number[index] = table[at];
            }
            index = number[index];
        }
    keep_vertices(m.mVertices, kept);
    keep_vertices(m.mNormals, kept);
    keep_vertices(m.mTangents, kept);
    keep_vertices(m.mBitangents, kept);
    for (unsigned c = 0; c < AI_MAX_NUMBER_OF_COLOR_SETS; c++)
        keep_vertices(m.mColors[c], kept);
    for (unsigned t = 0; t < AI_MAX_NUMBER_OF_TEXTURECOORDS; t++)
        keep_vertices(m.mTextureCoords[t], kept);
    m.mNumVertices = static_cast<unsigned>(kept.size());
}

// The meshes of a scene that can be read; the others are left out.
std::vector<aiMesh *> whole_meshes(const aiScene &scene)
{
    std::vector<aiMesh *> meshes;
    for (unsigned m = 0; scene.mMeshes && m < scene.mNumMeshes; m++)
        if (whole_mesh(scene.mMeshes[m]))
            meshes.push_back(scene.mMeshes[m]);
    return meshes;
}

// A position that is not a finite number has no place in the scene and would spoil the fit of all others.
bool positions_are_finite(const std::vector<aiMesh *> &meshes)
{
    for (const aiMesh *mesh : meshes)
        for (unsigned v = 0; v < mesh->mNumVertices; v++) {
            const aiVector3D &p = mesh->mVertices[v];
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                return false;
        }
    return true;
}

// The importer's 3MF reader hands its package's images to the scene and then frees them with the
// package. Its check of the scene reads them, and a check that fails then frees them again: the import
// crashes or not as the freed memory happens to hold. Any file that opens as a ZIP archive may reach that
// reader (the importer tries it by content under any name), so such a file is read unchecked, the 3MF
// reader's images taken out of the scene (the converter reads a package's images from the package), and
// only then checked.
bool opens_as_archive(const std::string &path)
{
    unzFile archive = unzOpen64(path.c_str());
    if (archive)
        unzClose(archive);
    return archive != nullptr;
}

const aiScene *read_scene(Assimp::Importer &importer, const std::string &path, bool checked)
{
    if (!opens_as_archive(path))
        return importer.ReadFile(path, checked ? unsigned{aiProcess_ValidateDataStructure} : 0u);
    const aiScene *scene = importer.ReadFile(path, 0);
    if (!scene)
        return nullptr;
    const int reader = importer.GetPropertyInteger("importerIndex", -1);
    if (reader >= 0 && importer.GetImporter(static_cast<size_t>(reader)) == importer.GetImporter("3mf")) {
        aiScene &s = *const_cast<aiScene *>(scene);
        delete[] s.mTextures;
        s.mTextures = nullptr;
        s.mNumTextures = 0;
    }
    return checked ? importer.ApplyPostProcessing(aiProcess_ValidateDataStructure) : scene;
}

bool has_polygons(const aiScene &scene)
{
    for (const aiMesh *mesh : whole_meshes(scene))
        for (unsigned f = 0; f < mesh->mNumFaces; f++)
            if (mesh->mFaces[f].mNumIndices >= 3)
                return true;
    return false;
}

// Appends the mesh's usable faces and the vertices they use: a vertex of no face (a dropped one's, or
// one the file lists for nothing) would only move the model's box. With uv, each vertex's texture
// coordinate goes to uvs as well.
void append_mesh(const aiMesh &in, const std::vector<float> &colours, tri_mesh &out, const aiVector3D *uv = nullptr,
                 std::vector<float> *uvs = nullptr)
{
    std::vector<int> number(in.mNumVertices, -1);
    int next = static_cast<int>(out.positions.size() / 3);
    for (unsigned f = 0; f < in.mNumFaces; f++) {
        const aiFace &face = in.mFaces[f];
        if (!usable_face(in, face))
            continue;
        for (unsigned k = 0; k < 3; k++) {
            const unsigned v = face.mIndices[k];
            if (number[v] < 0) {
                number[v] = next++;
                const aiVector3D &p = in.mVertices[v];
                out.positions.insert(out.positions.end(), {p.x, p.y, p.z});
                aiVector3D n = in.mNormals ? in.mNormals[v] : aiVector3D(0, 0, 1);
                if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z))
                    n = aiVector3D(0, 0, 1);
                out.normals.insert(out.normals.end(), {n.x, n.y, n.z});
                out.colours.insert(out.colours.end(), &colours[3 * size_t(v)], &colours[3 * size_t(v) + 3]);
                if (uv && uvs)
                    uvs->insert(uvs->end(), {uv[v].x, uv[v].y});
            }
            out.faces.push_back(number[v]);
        }
    }
}

void append_part(const tri_mesh &part, tri_mesh &out)
{
    const int first = static_cast<int>(out.positions.size() / 3);
    out.positions.insert(out.positions.end(), part.positions.begin(), part.positions.end());
    out.normals.insert(out.normals.end(), part.normals.begin(), part.normals.end());
    out.colours.insert(out.colours.end(), part.colours.begin(), part.colours.end());
    for (int v : part.faces)
        out.faces.push_back(first + v);
}

} // namespace

const aiScene *read_model(Assimp::Importer &importer, const std::string &path, std::vector<model_message> &warnings,
                          const std::vector<std::string> &allowed, package_model *kept_package)
{
    const std::string failed = "cannot read model " + path + ": ";
    // A FIFO or a device would hold the importer until its time ran out.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        refuse(failed + "not a regular file");
    prepare_importer(importer);
    // Before the importer, whose 3MF reader frees the images it hands the scene.
    package_model no_package;
    package_model &package = kept_package ? *kept_package : no_package;
    if (kept_package && !package.read)
        read_package_colours(path, package);
    if (!package.readable)
        warnings.push_back({"model " + path + ": its package's colours could not be read", "", ""});
    std::vector<std::string> outside;
    checked_files *files = new checked_files;  // the importer owns it
    files->access = access_for(path, allowed);
    files->warnings = &warnings;
    files->outside = &outside;
    importer.SetIOHandler(files);
    // One read, checked as the file stands before the steps that may drop its lines and points.
    const aiScene *scene = read_scene(importer, path, true);
    // A part of the model outside its folder (a buffer, say) that it cannot do without refuses it, by name;
    // one it can (a material library) is left out with a warning.
    if (!scene && !outside.empty())
        throw model_failure({failed + "it needs " + outside[0] + ", outside the model's folder", "", "", model_hint::allow_folder});
    if (outside.size() == 1) {
        warnings.push_back({"model " + path + ": left out " + outside[0] + ", outside the model's folder", "", "", model_hint::allow_folder});
    } else if (!outside.empty()) {
        warnings.push_back({"model " + path + ": left out " + std::to_string(outside.size()) + " files outside the model's folder: " +
                                first_names(outside),
                            "", "", model_hint::allow_folder});
    }
    if (!scene) {
        const std::string reason = importer.GetErrorString();
        if (reason.rfind(validation_failed, 0) == 0 && concerns_no_mesh(reason)) {
            // Read again without the check; the meshes are checked here as they are used.
            scene = read_scene(importer, path, false);
            if (scene)
                warnings.push_back({"model " + path + ": ", importer_text(reason.substr(validation_failed.size()), carried_words),
                                    " (not a mesh: converted all the same)"});
        }
        if (!scene)
            refuse(failed, reason);
    }
    if (!has_polygons(*scene))
        refuse("model " + path + " has no triangles");
    if (is_collada(path))
        pose_skins(*const_cast<aiScene *>(scene));
    colour_from_package(*const_cast<aiScene *>(scene), package);
    // Before the vertices are joined: a position that is no number compares equal to others there.
    if (!positions_are_finite(whole_meshes(*scene)))
        refuse("model " + path + " has positions that are not finite numbers");
    // The importer's own join is left out: it searches an indexed mesh half a second per million faces to
    // find nothing, and an OBJ's corners 0.7 s, where a hash of the values takes a tenth of that.
    scene = importer.ApplyPostProcessing(import_steps & ~aiProcess_JoinIdenticalVertices);
    if (!scene)
        refuse(failed, importer.GetErrorString());
    for (aiMesh *mesh : whole_meshes(*scene)) {
        join_vertices(*mesh);
        if (!mesh->mNormals)
            make_normals(*mesh);
    }
    return scene;
}

imported_model import_model(const import_request &request, Assimp::Importer &importer, package_model *package)
{
    const std::string &path = request.path;
    imported_model model;
    // The package's colours are never freed: the import's process ends without freeing anything.
    if (request.package_colours && !package)
        package = new package_model;
    const aiScene *scene = read_model(importer, path, model.warnings, request.allowed_folders, request.package_colours ? package : nullptr);
    const std::vector<aiMesh *> meshes = whole_meshes(*scene);
    // Counted before anything is copied, so that the sizes below fit the mesh file's whole numbers.
    unsigned long long faces = 0, vertices = 0;
    for (const aiMesh *mesh : meshes) {
        for (unsigned f = 0; f < mesh->mNumFaces; f++)
            faces += usable_face(*mesh, mesh->mFaces[f]);
        vertices += mesh->mNumVertices;
    }
    if (faces == 0)
        refuse("model " + path + " has no triangles");
    if (faces > static_cast<unsigned long long>(request.max_faces))
        throw model_failure({"model " + path + " has " + std::to_string(faces) + " faces, more than " + std::to_string(request.max_faces),
                             "", "", model_hint::more_faces});
    if (vertices > INT_MAX)
        refuse("model " + path + " has " + std::to_string(vertices) + " vertices, more than a mesh file can number");

    colour_context colours;
    colours.scene = scene;
    colours.model_path = path;
    colours.model_folder = std::filesystem::path(path).parent_path().string();
    if (colours.model_folder.empty())
        colours.model_folder = ".";
    colours.access = access_for(path, request.allowed_folders);
    tri_mesh &out = model.mesh;
    out.positions.reserve(vertices * 3);
    out.normals.reserve(vertices * 3);
    out.colours.reserve(vertices * 3);
    out.faces.reserve(faces * 3);
    // Textured parts wait for their detail while there is room for it; the others go straight in.
    const unsigned long long room =
        faces < static_cast<unsigned long long>(request.detail_faces) ? static_cast<unsigned long long>(request.detail_faces) - faces : 0;
    std::vector<textured_part> textured;
    std::vector<float> mesh_colours;
    for (const aiMesh *mesh : meshes) {
        mesh_colours.clear();
        const mesh_colouring how = colour_mesh(colours, *mesh, mesh_colours);
        model.parts[how.source]++;
        if (room > 0 && how.texture) {
            textured.emplace_back();
            textured_part &part = textured.back();
            part.texture = how.texture;
            std::copy(how.tint, how.tint + 3, part.tint);
            append_mesh(*mesh, mesh_colours, part.mesh, mesh->mTextureCoords[how.uv_channel], &part.uvs);
        } else {
            append_mesh(*mesh, mesh_colours, out);
        }
    }
    model.detail_faces = add_texture_detail(textured, room);
    for (const textured_part &part : textured)
        append_part(part.mesh, out);
    const std::vector<model_message> texture_said = texture_warnings(colours);
    model.warnings.insert(model.warnings.end(), texture_said.begin(), texture_said.end());
    model.up = stated_axis(*scene, "UpAxis", "UpAxisSign");
    model.front = stated_axis(*scene, "FrontAxis", "FrontAxisSign");
    return model;
}

} // namespace shimmerpool

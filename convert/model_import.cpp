#include "convert/model_import.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <vector>

// Validation first: the later steps index the vertex arrays with the file's own numbers.
const unsigned import_steps = aiProcess_ValidateDataStructure | aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_FindDegenerates |
                              aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices | aiProcess_GenSmoothNormals;

void prepare_importer(Assimp::Importer &importer)
{
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    importer.SetPropertyBool(AI_CONFIG_PP_FD_REMOVE, true);
    // Faces meeting at a sharper angle keep a crease: a box stays a box.
    importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, 80.0f);
}

namespace {

// Corners of the mesh's faces; 0 when an index lies outside it or the count would not fit.
unsigned long long corner_count(const aiMesh &m)
{
    unsigned long long corners = 0;
    for (unsigned f = 0; f < m.mNumFaces; f++) {
        const aiFace &face = m.mFaces[f];
        for (unsigned k = 0; k < face.mNumIndices; k++)
            if (face.mIndices[k] >= m.mNumVertices)
                return 0;
        corners += face.mNumIndices;
    }
    return corners <= UINT_MAX ? corners : 0;
}

bool shares_vertices(const aiMesh &m)
{
    std::vector<bool> used(m.mNumVertices, false);
    for (unsigned f = 0; f < m.mNumFaces; f++)
        for (unsigned k = 0; k < m.mFaces[f].mNumIndices; k++) {
            const unsigned v = m.mFaces[f].mIndices[k];
            if (used[v])
                return true;
            used[v] = true;
        }
    return false;
}

template <typename T> void spread(const aiMesh &m, unsigned corners, T *&values)
{
    if (!values)
        return;
    T *out = new T[corners];
    unsigned k = 0;
    for (unsigned f = 0; f < m.mNumFaces; f++)
        for (unsigned i = 0; i < m.mFaces[f].mNumIndices; i++)
            out[k++] = values[m.mFaces[f].mIndices[i]];
    delete[] values;
    values = out;
}

// A mesh that shares a vertex between faces (an indexed PLY cube) can give that vertex one normal only;
// with a vertex per face corner the smoothing can keep a box's edges sharp. Meshes with their own
// normals, bones or morph targets are left as they are.
void unshare_vertices(aiMesh &m)
{
    const unsigned long long corners = corner_count(m);
    if (m.mNormals || m.mNumBones || m.mNumAnimMeshes || corners == 0 || !shares_vertices(m))
        return;
    const unsigned n = static_cast<unsigned>(corners);
    spread(m, n, m.mVertices);
    for (unsigned c = 0; c < AI_MAX_NUMBER_OF_COLOR_SETS; c++)
        spread(m, n, m.mColors[c]);
    for (unsigned t = 0; t < AI_MAX_NUMBER_OF_TEXTURECOORDS; t++)
        spread(m, n, m.mTextureCoords[t]);
    unsigned k = 0;
    for (unsigned f = 0; f < m.mNumFaces; f++)
        for (unsigned i = 0; i < m.mFaces[f].mNumIndices; i++)
            m.mFaces[f].mIndices[i] = k++;
    m.mNumVertices = n;
}

int stated_up_axis(const aiScene &scene)
{
    int32_t axis = 0, sign = 1;
    if (!scene.mMetaData || !scene.mMetaData->Get("UpAxis", axis) || axis < 0 || axis > 2)
        return 0;
    if (!scene.mMetaData->Get("UpAxisSign", sign))
        sign = 1;
    return (axis + 1) * (sign < 0 ? -1 : 1);
}

// A position that is not a finite number has no place in the scene and would spoil the fit of all others.
bool positions_are_finite(const aiScene &scene)
{
    for (unsigned m = 0; m < scene.mNumMeshes; m++) {
        const aiMesh &mesh = *scene.mMeshes[m];
        for (unsigned v = 0; v < mesh.mNumVertices; v++) {
            const aiVector3D &p = mesh.mVertices[v];
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                return false;
        }
    }
    return true;
}

bool has_polygons(const aiScene &scene)
{
    for (unsigned m = 0; m < scene.mNumMeshes; m++)
        for (unsigned f = 0; f < scene.mMeshes[m]->mNumFaces; f++)
            if (scene.mMeshes[m]->mFaces[f].mNumIndices >= 3)
                return true;
    return false;
}

void append_mesh(const aiMesh &in, tri_mesh &out)
{
    const int base = static_cast<int>(out.positions.size() / 3);
    for (unsigned v = 0; v < in.mNumVertices; v++) {
        const aiVector3D &p = in.mVertices[v];
        out.positions.insert(out.positions.end(), {p.x, p.y, p.z});
        aiVector3D n = in.mNormals ? in.mNormals[v] : aiVector3D(0, 0, 1);
        if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z))
            n = aiVector3D(0, 0, 1);
        out.normals.insert(out.normals.end(), {n.x, n.y, n.z});
    }
    for (unsigned f = 0; f < in.mNumFaces; f++) {
        const aiFace &face = in.mFaces[f];
        if (face.mNumIndices != 3)
            continue;
        bool inside = true;
        for (int k = 0; k < 3; k++)
            inside = inside && face.mIndices[k] < in.mNumVertices;
        if (!inside)
            continue;
        out.faces.insert(out.faces.end(), {base + static_cast<int>(face.mIndices[0]), base + static_cast<int>(face.mIndices[1]),
                                           base + static_cast<int>(face.mIndices[2])});
    }
}

} // namespace

const aiScene *read_model(Assimp::Importer &importer, const std::string &path)
{
    prepare_importer(importer);
    const unsigned last_steps = aiProcess_GenSmoothNormals | aiProcess_JoinIdenticalVertices;
    const aiScene *scene = importer.ReadFile(path, import_steps & ~last_steps);
    if (!scene)
        return nullptr;
    // The importer's own scene, which it lets its later steps change as well.
    aiScene *own = const_cast<aiScene *>(scene);
    for (unsigned m = 0; m < own->mNumMeshes; m++)
        unshare_vertices(*own->mMeshes[m]);
    return importer.ApplyPostProcessing(last_steps);
}

bool import_model(const std::string &path, long long max_faces, imported_model &model, std::string &error)
{
    Assimp::Importer importer;
    const aiScene *scene = read_model(importer, path);
    if (!scene) {
        // assimp fails when the post-processing leaves no mesh; read as it stands, the file tells why.
        const std::string reason = importer.GetErrorString();
        const aiScene *raw = importer.ReadFile(path, 0);
        error = raw && !has_polygons(*raw) ? "model " + path + " has no triangles" : "cannot read model " + path + ": " + reason;
        return false;
    }
    // Counted before anything is copied, so that the sizes below fit the mesh file's whole numbers.
    unsigned long long faces = 0, vertices = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; m++) {
        const aiMesh &mesh = *scene->mMeshes[m];
        for (unsigned f = 0; f < mesh.mNumFaces; f++)
            faces += mesh.mFaces[f].mNumIndices == 3;
        vertices += mesh.mNumVertices;
    }
    if (faces == 0) {
        error = "model " + path + " has no triangles";
        return false;
    }
    if (faces > static_cast<unsigned long long>(max_faces)) {
        error = "model " + path + " has " + std::to_string(faces) + " faces, more than " + std::to_string(max_faces) +
                " (a larger limit can be set with --max-faces N)";
        return false;
    }
    if (!positions_are_finite(*scene)) {
        error = "model " + path + " has positions that are not finite numbers";
        return false;
    }
    if (vertices > INT_MAX) {
        error = "model " + path + " has " + std::to_string(vertices) + " vertices, more than a mesh file can number";
        return false;
    }

    colour_context colours;
    colours.scene = scene;
    colours.model_folder = std::filesystem::path(path).parent_path().string();
    if (colours.model_folder.empty())
        colours.model_folder = ".";
    tri_mesh &out = model.mesh;
    out.positions.reserve(vertices * 3);
    out.normals.reserve(vertices * 3);
    out.colours.reserve(vertices * 3);
    out.faces.reserve(faces * 3);
    for (unsigned m = 0; m < scene->mNumMeshes; m++) {
        const aiMesh &mesh = *scene->mMeshes[m];
        model.parts[colour_mesh(colours, mesh, out.colours)]++;
        append_mesh(mesh, out);
    }
    model.warnings = colours.warnings;
    model.up = stated_up_axis(*scene);
    return true;
}

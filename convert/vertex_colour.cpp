#include "convert/vertex_colour.h"

#include <assimp/material.h>
#include <assimp/scene.h>
#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <cctype>
#include <cmath>
#include <filesystem>

namespace {

float unit_value(float v) { return v >= 0 ? std::min(v, 1.0f) : 0.0f; }  // NaN goes to 0 as well

std::string slashed(std::string path)
{
    // Old .mtl files write Windows paths.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Colours are taken at the vertices, so a larger texture adds nothing but memory; a small file can claim
// an image of gigabytes.
const int largest_texture_side = 8192;

bool fits(int w, int h, std::string &reason)
{
    if (w <= largest_texture_side && h <= largest_texture_side)
        return true;
    reason = std::to_string(w) + " x " + std::to_string(h) + " texels, more than " + std::to_string(largest_texture_side) +
             " a side";
    return false;
}

// Takes stb_image's pixels (three channels) into image; false with stb's reason when there are none.
bool take_pixels(unsigned char *pixels, int w, int h, texture_image &image, std::string &reason)
{
    if (!pixels) {
        const char *why = stbi_failure_reason();
        reason = why && *why ? why : "not an image this tool decodes";
        return false;
    }
    image.width = w, image.height = h;
    image.rgb.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    stbi_image_free(pixels);
    return true;
}

bool decode_embedded(const aiTexture &t, texture_image &image, std::string &reason)
{
    if (t.mHeight == 0) {
        // Compressed: mWidth bytes of a PNG, JPEG, ... file.
        if (!t.pcData || t.mWidth == 0 || t.mWidth > INT_MAX) {
            reason = "empty or oversized embedded image";
            return false;
        }
        int w = 0, h = 0, n = 0;
        const stbi_uc *bytes = reinterpret_cast<const stbi_uc *>(t.pcData);
        const int size = static_cast<int>(t.mWidth);
        if (stbi_info_from_memory(bytes, size, &w, &h, &n) && !fits(w, h, reason))
            return false;
        unsigned char *pixels = stbi_load_from_memory(bytes, size, &w, &h, &n, 3);
        return take_pixels(pixels, w, h, image, reason);
    }
    // Raw texels, b g r a.
    if (!t.pcData || t.mWidth == 0 || t.mWidth > INT_MAX || t.mHeight > INT_MAX / t.mWidth) {
        reason = "empty or oversized embedded image";
        return false;
    }
    if (!fits(static_cast<int>(t.mWidth), static_cast<int>(t.mHeight), reason))
        return false;
    const size_t count = static_cast<size_t>(t.mWidth) * t.mHeight;
    image.width = static_cast<int>(t.mWidth), image.height = static_cast<int>(t.mHeight);
    image.rgb.resize(count * 3);
    for (size_t k = 0; k < count; k++) {
        image.rgb[3 * k] = t.pcData[k].r;
        image.rgb[3 * k + 1] = t.pcData[k].g;
        image.rgb[3 * k + 2] = t.pcData[k].b;
    }
    return true;
}

bool decode_file(const std::string &path, texture_image &image, std::string &reason)
{
    int w = 0, h = 0, n = 0;
    if (stbi_info(path.c_str(), &w, &h, &n) && !fits(w, h, reason))
        return false;
    unsigned char *pixels = stbi_load(path.c_str(), &w, &h, &n, 3);
    return take_pixels(pixels, w, h, image, reason);
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The entry of folder named name without regard to case; "" when there is none.
std::string any_case(const std::string &folder, const std::string &name)
{
    std::error_code ec;
    const std::string wanted = lower(name);
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (lower(it->path().filename().string()) == wanted)
            return it->path().string();
    return "";
}

bool is_file(const std::string &path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Where the texture a material names lies: the path as given (from the model's folder when relative);
// else each of its folders and its name without regard to case; else its file name beside the model,
// as given and then in any case. Exported files name textures as they lay on the exporter's disk.
std::string find_texture(const std::string &model_folder, const std::string &named)
{
    const std::string given = named.empty() || named[0] == '/' ? named : model_folder + "/" + named;
    if (is_file(given))
        return given;
    if (!named.empty() && named[0] != '/') {
        std::string at = model_folder;
        size_t from = 0;
        while (!at.empty() && from <= named.size()) {
            const size_t slash = std::min(named.find('/', from), named.size());
            const std::string part = named.substr(from, slash - from);
            std::error_code ec;
            if (!part.empty() && part != ".")
                at = std::filesystem::exists(at + "/" + part, ec) ? at + "/" + part : any_case(at, part);
            from = slash + 1;
        }
        if (is_file(at))
            return at;
    }
    const std::string name = named.substr(named.find_last_of('/') + 1);
    if (is_file(model_folder + "/" + name))
        return model_folder + "/" + name;
    const std::string found = name.empty() ? "" : any_case(model_folder, name);
    return is_file(found) ? found : given;
}

// The texture a material names, decoded once per path; null when it names none or it can't be read.
const texture_image *material_texture(colour_context &c, const aiMaterial &material, unsigned *uv_channel)
{
    aiString name;
    unsigned channel = 0;
    if (material.GetTexture(aiTextureType_BASE_COLOR, 0, &name, nullptr, &channel) != AI_SUCCESS &&
        material.GetTexture(aiTextureType_DIFFUSE, 0, &name, nullptr, &channel) != AI_SUCCESS)
        return nullptr;
    *uv_channel = channel;
    const std::string key = name.C_Str();
    auto known = c.textures.find(key);
    if (known == c.textures.end()) {
        texture_image image;
        std::string reason, where = key;
        bool ok;
        if (const aiTexture *embedded = c.scene->GetEmbeddedTexture(name.C_Str())) {
            ok = decode_embedded(*embedded, image, reason);
        } else {
            where = find_texture(c.model_folder, slashed(key));
            ok = decode_file(where, image, reason);
        }
        if (!ok)
            c.warnings.push_back("cannot read texture " + where + ": " + reason);
        known = c.textures.emplace(key, std::move(image)).first;
    }
    return known->second.rgb.empty() ? nullptr : &known->second;
}

// assimp gives a mesh without a material one named "DefaultMaterial", or one without a name (PLY);
// its colour is assimp's, not the file's.
bool material_colour(const aiMaterial &material, float *rgb)
{
    aiString name;
    if (material.Get(AI_MATKEY_NAME, name) != AI_SUCCESS || name.length == 0 || name == aiString(AI_DEFAULT_MATERIAL_NAME))
        return false;
    aiColor4D c;
    if (aiGetMaterialColor(&material, AI_MATKEY_COLOR_DIFFUSE, &c) != AI_SUCCESS &&
        aiGetMaterialColor(&material, AI_MATKEY_BASE_COLOR, &c) != AI_SUCCESS)
        return false;
    rgb[0] = unit_value(c.r), rgb[1] = unit_value(c.g), rgb[2] = unit_value(c.b);
    return true;
}

} // namespace

void sample_texture(const texture_image &image, float u, float v, float *rgb)
{
    auto wrap = [](float t) { return std::isfinite(t) ? t - std::floor(t) : 0.0f; };
    const int x = std::min(static_cast<int>(wrap(u) * static_cast<float>(image.width)), image.width - 1);
    const int y = std::min(static_cast<int>((1.0f - wrap(v)) * static_cast<float>(image.height)), image.height - 1);
    const unsigned char *p = &image.rgb[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 3];
    for (int k = 0; k < 3; k++)
        rgb[k] = p[k] / 255.0f;
}

colour_source colour_mesh(colour_context &c, const aiMesh &mesh, std::vector<float> &colours)
{
    const unsigned n = mesh.mNumVertices;
    if (mesh.HasVertexColors(0)) {
        for (unsigned v = 0; v < n; v++) {
            const aiColor4D &k = mesh.mColors[0][v];
            colours.insert(colours.end(), {unit_value(k.r), unit_value(k.g), unit_value(k.b)});
        }
        return colour_from_vertices;
    }
    const aiMaterial *material =
        c.scene->mMaterials && mesh.mMaterialIndex < c.scene->mNumMaterials ? c.scene->mMaterials[mesh.mMaterialIndex] : nullptr;
    unsigned channel = 0;
    const texture_image *texture = material ? material_texture(c, *material, &channel) : nullptr;
    if (texture && channel < AI_MAX_NUMBER_OF_TEXTURECOORDS && mesh.HasTextureCoords(channel)) {
        for (unsigned v = 0; v < n; v++) {
            float rgb[3];
            sample_texture(*texture, mesh.mTextureCoords[channel][v].x, mesh.mTextureCoords[channel][v].y, rgb);
            colours.insert(colours.end(), rgb, rgb + 3);
        }
        return colour_from_texture;
    }
    float rgb[3] = {0.8f, 0.8f, 0.8f};
    const colour_source source = material && material_colour(*material, rgb) ? colour_from_material : colour_from_default;
    for (unsigned v = 0; v < n; v++)
        colours.insert(colours.end(), rgb, rgb + 3);
    return source;
}

const char *colour_source_name(colour_source source)
{
    switch (source) {
    case colour_from_vertices:
        return "vertex colours";
    case colour_from_texture:
        return "textures";
    case colour_from_material:
        return "material colours";
    default:
        return "light grey";
    }
}

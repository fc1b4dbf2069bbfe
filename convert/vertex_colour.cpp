#include "convert/vertex_colour.h"

#include "image/sgi_image.h"
#include "image/texture_images.h"

#include <assimp/GltfMaterial.h>
#include <assimp/material.h>
#include <assimp/scene.h>
#include <stb_image.h>
#include <unzip.h>

#include <algorithm>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace shimmerpool {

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

// Takes stb_image's pixels (four channels) into image; false with stb's reason when there are none.
bool take_pixels(unsigned char *pixels, int w, int h, texture_image &image, std::string &reason)
{
    if (!pixels) {
        const char *why = stbi_failure_reason();
        reason = why && *why ? why : "not an image this tool decodes";
        return false;
    }
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    image.width = w, image.height = h;
    image.rgb.resize(count * 3);
    image.alpha.resize(count);
    bool opaque = true;
    for (size_t k = 0; k < count; k++) {
        std::copy(pixels + 4 * k, pixels + 4 * k + 3, &image.rgb[3 * k]);
        image.alpha[k] = pixels[4 * k + 3];
        opaque = opaque && pixels[4 * k + 3] == 255;
    }
    if (opaque)
        image.alpha.clear();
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
        unsigned char *pixels = stbi_load_from_memory(bytes, size, &w, &h, &n, 4);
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
    image.alpha.resize(count);
    bool opaque = true;
    for (size_t k = 0; k < count; k++) {
        image.rgb[3 * k] = t.pcData[k].r;
        image.rgb[3 * k + 1] = t.pcData[k].g;
        image.rgb[3 * k + 2] = t.pcData[k].b;
        image.alpha[k] = t.pcData[k].a;
        opaque = opaque && t.pcData[k].a == 255;
    }
    if (opaque)
        image.alpha.clear();
    return true;
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string extension_of(const std::string &path)
{
    const size_t dot = path.find_last_of('.'), slash = path.find_last_of('/');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : lower(path.substr(dot + 1));
}

// SGI images (FlightGear's .rgb, .rgba, .bw) through the reader the program itself uses; its rows run
// from the bottom up.
bool decode_sgi(const std::string &path, texture_image &image, std::string &reason)
{
    sgi_image *header = sgi_open(path.c_str());
    if (!header) {
        reason = "not an SGI image this tool reads";
        return false;
    }
    const int w = header->width, h = header->height, channels = header->channel_count;
    sgi_close(header);
    if (!fits(w, h, reason))
        return false;
    int width = 0, height = 0;
    unsigned char *pixels = channels == 1 ? load_gray_image(path.c_str(), &width, &height) : load_rgb_image(path.c_str(), &width, &height);
    if (!pixels || width <= 0 || height <= 0) {
        free(pixels);
        reason = "an SGI image of " + std::to_string(channels) + " channels, which this tool does not read";
        return false;
    }
    image.width = width, image.height = height;
    image.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const size_t from = static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            unsigned char *to = &image.rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
            for (int k = 0; k < 3; k++)
                to[k] = channels == 1 ? pixels[from] : pixels[from * 3 + static_cast<size_t>(k)];
        }
    free(pixels);
    return true;
}

bool decode_file(const std::string &path, texture_image &image, std::string &reason)
{
    // A FIFO or a device would hold the import until its time ran out.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        reason = "no such file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    const std::string ext = extension_of(path);
    if (ext == "rgb" || ext == "rgba" || ext == "bw" || ext == "sgi" || ext == "int" || ext == "inta")
        return decode_sgi(path, image, reason);
    if (ext == "dds") {
        reason = "a DDS image, which this tool does not decode";
        return false;
    }
    int w = 0, h = 0, n = 0;
    if (stbi_info(path.c_str(), &w, &h, &n) && !fits(w, h, reason))
        return false;
    unsigned char *pixels = stbi_load(path.c_str(), &w, &h, &n, 4);
    return take_pixels(pixels, w, h, image, reason);
}

// The entry of folder named name without regard to case; "" when there is none. Each folder is listed
// once: a model may look up thousands of names.
std::string any_case(colour_context &c, const std::string &folder, const std::string &name)
{
    auto listed = c.listings.find(folder);
    if (listed == c.listings.end()) {
        std::map<std::string, std::string> entries;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            entries.emplace(lower(it->path().filename().string()), it->path().filename().string());
        listed = c.listings.emplace(folder, std::move(entries)).first;
    }
    const auto entry = listed->second.find(lower(name));
    return entry == listed->second.end() ? "" : folder + "/" + entry->second;
}

bool is_file(const std::string &path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::vector<std::string> parts_of(const std::string &path)
{
    std::vector<std::string> parts;
    for (size_t from = 0; from <= path.size();) {
        const size_t slash = std::min(path.find('/', from), path.size());
        if (slash > from)
            parts.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    return parts;
}

// parts from folder, each as it is or else in any case; "" when one is missing.
std::string follow(colour_context &c, const std::string &folder, const std::vector<std::string> &parts, size_t from)
{
    std::string at = folder;
    for (size_t k = from; k < parts.size() && !at.empty(); k++) {
        std::error_code ec;
        if (parts[k] == ".")
            continue;
        // A folder is listed for a name in another case only where its files may be read.
        if (parts[k] == ".." || std::filesystem::exists(at + "/" + parts[k], ec))
            at += "/" + parts[k];
        else
            at = may_list(c.access, at) ? any_case(c, at, parts[k]) : "";
    }
    return is_file(at) ? at : "";
}

// The folders exporters put a model's textures in, as parts from the model's own: itself, its texture
// folders, the folder above (whose texture folders hold a file named from there) and the one above that.
std::vector<std::vector<std::string>> texture_places()
{
    std::vector<std::vector<std::string>> places = {{}};
    for (const char *name : texture_folder_names)
        places.push_back(parts_of(name));
    places.push_back({".."});
    for (const char *name : texture_folder_names) {
        places.push_back({".."});
        for (const std::string &part : parts_of(name))
            places.back().push_back(part);
    }
    places.push_back({"..", ".."});
    return places;
}

} // namespace

texture_search find_texture(colour_context &c, const std::string &named_as)
{
    texture_search search;
    auto take = [&](const std::string &candidate) {
        if (candidate.empty())
            return false;
        if (may_read(c.access, candidate)) {
            search.found = candidate;
            return true;
        }
        if (search.outside.empty())
            search.outside = candidate;
        return false;
    };
    std::string named = slashed(named_as);
    // Exporters leave spaces after a name; gazebo names a model's files by its model:// scheme.
    while (!named.empty() && std::isspace(static_cast<unsigned char>(named.back())))
        named.pop_back();
    for (const char *scheme : {"file://", "model://"})
        if (named.rfind(scheme, 0) == 0)
            named.erase(0, strlen(scheme));
    if (named.rfind("//", 0) == 0)
        named.erase(0, 2);  // Blender's "beside the .blend file"
    else if (named.size() >= 2 && std::isalpha(static_cast<unsigned char>(named[0])) && named[1] == ':')
        named.erase(0, 2);  // a Windows drive: the rest is another disk's
    else if (!named.empty() && named[0] == '/' && is_file(named) && take(named))
        return search;
    const std::vector<std::string> parts = parts_of(named);
    if (parts.empty())
        return search;
    static const std::vector<std::vector<std::string>> places = texture_places();
    // The whole path first, as the file gives it, then ever shorter trailing parts, the file's name alone
    // last, each in every folder where exporters put textures.
    for (size_t from = 0; from < parts.size(); from++) {
        if (from > 0 && parts[from] == "..")
            continue;
        for (const std::vector<std::string> &place : places) {
            std::vector<std::string> path = place;
            path.insert(path.end(), parts.begin() + static_cast<long>(from), parts.end());
            if (take(follow(c, c.model_folder, path, 0)))
                return search;
        }
    }
    // A material line's options the importer took for the name ("-o 0.1 wood.png"): its last word.
    const size_t space = named.find_last_of(' ');
    if (space != std::string::npos && space + 1 < named.size()) {
        const texture_search last = find_texture(c, named.substr(space + 1));
        search.found = last.found;
        if (search.outside.empty())
            search.outside = last.outside;
    }
    return search;
}

namespace {

// The scene's own image a material names: "*N" by number, or (3MF's "*/3D/Textures/x.png") by the
// name it was stored under in the file.
const aiTexture *embedded_texture(const aiScene &scene, const std::string &name)
{
    if (const aiTexture *t = scene.GetEmbeddedTexture(name.c_str()))
        return t;
    if (name.size() < 2 || name[0] != '*' || !scene.mTextures)
        return nullptr;
    const std::string stored = name.substr(1);
    for (unsigned k = 0; k < scene.mNumTextures; k++) {
        const aiTexture *t = scene.mTextures[k];
        if (!t)
            continue;
        const std::string file = t->mFilename.C_Str();
        if (!file.empty() && (file == stored || file == stored.substr(1) || "/" + file == stored))
            return t;
    }
    return nullptr;
}

const char *const outside_reason = "outside the model's folder";

// One more texture that could not be read, with the others of its reason.
void unreadable(colour_context &c, const std::string &reason, const std::string &texture)
{
    auto same = std::find_if(c.unreadable.begin(), c.unreadable.end(), [&](const auto &r) { return r.first == reason; });
    if (same == c.unreadable.end())
        same = c.unreadable.insert(c.unreadable.end(), {reason, {}});
    same->second.push_back(texture);
}

// The image a material names by key, decoded once per key; null when it can't be read.
const texture_image *named_texture(colour_context &c, const std::string &key)
{
    auto known = c.textures.find(key);
    if (known == c.textures.end()) {
        texture_image image;
        std::string reason, where = key;
        bool ok;
        // A package's own copy first: the importer's copy of a 3MF texture is not always whole.
        const bool packaged = key.rfind("*/", 0) == 0 && !c.model_path.empty();
        const aiTexture *embedded = embedded_texture(*c.scene, key);
        if (packaged) {
            ok = decode_packaged_image(c.model_path, key.substr(2), image, reason);
            if (!ok && embedded)
                ok = decode_embedded(*embedded, image, reason);
        } else if (embedded) {
            ok = decode_embedded(*embedded, image, reason);
        } else {
            const texture_search search = find_texture(c, key);
            where = !search.found.empty() ? search.found : !search.outside.empty() ? search.outside : slashed(key);
            if (search.found.empty() && search.outside.empty() && !key.empty() && key[0] != '/' && key.find(':') == std::string::npos)
                where = c.model_folder + "/" + where;
            if (search.found.empty() && !search.outside.empty()) {
                ok = false;
                reason = outside_reason;
            } else {
                ok = decode_file(where, image, reason);
            }
        }
        if (!ok)
            unreadable(c, reason, where.empty() ? "(a texture without a name)" : where);
        known = c.textures.emplace(key, std::move(image)).first;
    }
    return known->second.rgb.empty() ? nullptr : &known->second;
}

// Whether the material's colour texture is a cutout: glTF's OPAQUE says its alpha means nothing.
bool uses_alpha(const aiMaterial &material)
{
    aiString mode;
    return material.Get(AI_MATKEY_GLTF_ALPHAMODE, mode) != AI_SUCCESS || std::string(mode.C_Str()) != "OPAQUE";
}

// The texture a material names, as its colours are baked: its coverage (times the material's opacity
// map, where there is one) weighting its colours; null when it names none or it can't be read.
const texture_image *material_texture(colour_context &c, const aiMaterial &material, unsigned *uv_channel)
{
    aiString name, opacity_name;
    unsigned channel = 0;
    if (material.GetTexture(aiTextureType_BASE_COLOR, 0, &name, nullptr, &channel) != AI_SUCCESS &&
        material.GetTexture(aiTextureType_DIFFUSE, 0, &name, nullptr, &channel) != AI_SUCCESS)
        return nullptr;
    *uv_channel = channel;
    const texture_image *colour = named_texture(c, name.C_Str());
    if (!colour)
        return nullptr;
    const bool alpha = uses_alpha(material);
    const texture_image *opacity = material.GetTexture(aiTextureType_OPACITY, 0, &opacity_name) == AI_SUCCESS &&
                                           opacity_name != name ? named_texture(c, opacity_name.C_Str()) : nullptr;
    if (!opacity && (colour->alpha.empty() || !alpha))
        return colour;
    const std::string key = std::string(name.C_Str()) + "\n" + (opacity ? opacity_name.C_Str() : "") + (alpha ? "" : "\nopaque");
    auto known = c.cutouts.find(key);
    if (known == c.cutouts.end()) {
        texture_image cutout = *colour;
        if (!alpha)
            cutout.alpha.clear();
        if (opacity) {
            // The opacity map's coverage where it has one, else its grey, at the same place in the texture.
            const size_t count = static_cast<size_t>(cutout.width) * static_cast<size_t>(cutout.height);
            if (cutout.alpha.empty())
                cutout.alpha.assign(count, 255);
            for (int y = 0; y < cutout.height; y++)
                for (int x = 0; x < cutout.width; x++) {
                    const int ox = static_cast<int>(static_cast<long long>(x) * opacity->width / cutout.width);
                    const int oy = static_cast<int>(static_cast<long long>(y) * opacity->height / cutout.height);
                    const size_t o = static_cast<size_t>(oy) * static_cast<size_t>(opacity->width) + static_cast<size_t>(ox);
                    const unsigned cover = opacity->alpha.empty() ? opacity->rgb[3 * o] : opacity->alpha[o];
                    unsigned char &a = cutout.alpha[static_cast<size_t>(y) * static_cast<size_t>(cutout.width) + static_cast<size_t>(x)];
                    a = static_cast<unsigned char>((a * cover + 127) / 255);
                }
        }
        fill_transparent(cutout);
        known = c.cutouts.emplace(key, std::move(cutout)).first;
    }
    return &known->second;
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

float sample_alpha(const texture_image &image, float u, float v)
{
    if (image.alpha.empty())
        return 1;
    auto wrap = [](float t) { return std::isfinite(t) ? t - std::floor(t) : 0.0f; };
    const int x = std::min(static_cast<int>(wrap(u) * static_cast<float>(image.width)), image.width - 1);
    const int y = std::min(static_cast<int>((1.0f - wrap(v)) * static_cast<float>(image.height)), image.height - 1);
    return image.alpha[static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)] / 255.0f;
}

void fill_transparent(texture_image &t)
{
    if (t.alpha.empty() || t.width <= 0 || t.height <= 0)
        return;
    // Each level halves the one below (rounding up): per texel the mean of r*a, g*a, b*a and a over the
    // texels of the level below that it covers.
    struct level {
        int width, height;
        std::vector<float> values;  // 4 a texel
    };
    std::vector<level> levels;
    auto below = [&](size_t l, int x, int y, float *out) {
        if (l == 0) {
            const size_t k = static_cast<size_t>(y) * static_cast<size_t>(t.width) + static_cast<size_t>(x);
            const float a = t.alpha[k] / 255.0f;
            for (int ch = 0; ch < 3; ch++)
                out[ch] = t.rgb[3 * k + static_cast<size_t>(ch)] / 255.0f * a;
            out[3] = a;
        } else {
            const level &b = levels[l - 1];
            std::copy_n(&b.values[4 * (static_cast<size_t>(y) * static_cast<size_t>(b.width) + static_cast<size_t>(x))], 4, out);
        }
    };
    for (int w = t.width, h = t.height; w > 1 || h > 1;) {
        const size_t l = levels.size();
        const int nw = (w + 1) / 2, nh = (h + 1) / 2;
        level next{nw, nh, std::vector<float>(4 * static_cast<size_t>(nw) * static_cast<size_t>(nh), 0.0f)};
        for (int y = 0; y < nh; y++)
            for (int x = 0; x < nw; x++) {
                float *sum = &next.values[4 * (static_cast<size_t>(y) * static_cast<size_t>(nw) + static_cast<size_t>(x))];
                int n = 0;
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++) {
                        if (2 * x + dx >= w || 2 * y + dy >= h)
                            continue;
                        float v[4];
                        below(l, 2 * x + dx, 2 * y + dy, v);
                        for (int ch = 0; ch < 4; ch++)
                            sum[ch] += v[ch];
                        n++;
                    }
                for (int ch = 0; ch < 4; ch++)
                    sum[ch] /= static_cast<float>(n);
            }
        levels.push_back(std::move(next));
        w = nw, h = nh;
    }
    // A texture with no coverage at all has no colour to give.
    float top[3];
    if (levels.empty()) {
        return;
    } else {
        const float *v = levels.back().values.data();
        if (!(v[3] > 0))
            return;
        for (int ch = 0; ch < 3; ch++)
            top[ch] = v[ch] / v[3];
    }
    // Down again: each texel's colour, its own share plus what it does not cover of the one above.
    {
        float *v = levels.back().values.data();
        std::copy_n(top, 3, v);
    }
    for (size_t l = levels.size() - 1; l-- > 0;) {
        level &here = levels[l];
        const level &up = levels[l + 1];
        for (int y = 0; y < here.height; y++)
            for (int x = 0; x < here.width; x++) {
                float *v = &here.values[4 * (static_cast<size_t>(y) * static_cast<size_t>(here.width) + static_cast<size_t>(x))];
                const float *p = &up.values[4 * (static_cast<size_t>(y / 2) * static_cast<size_t>(up.width) + static_cast<size_t>(x / 2))];
                for (int ch = 0; ch < 3; ch++)
                    v[ch] = v[ch] + (1 - v[3]) * p[ch];
            }
    }
    const level &first = levels[0];
    for (int y = 0; y < t.height; y++)
        for (int x = 0; x < t.width; x++) {
            const size_t k = static_cast<size_t>(y) * static_cast<size_t>(t.width) + static_cast<size_t>(x);
            if (t.alpha[k] == 255)
                continue;
            const float a = t.alpha[k] / 255.0f;
            const float *p = &first.values[4 * (static_cast<size_t>(y / 2) * static_cast<size_t>(first.width) + static_cast<size_t>(x / 2))];
            for (int ch = 0; ch < 3; ch++) {
                const float value = t.rgb[3 * k + static_cast<size_t>(ch)] / 255.0f * a + (1 - a) * p[ch];
                t.rgb[3 * k + static_cast<size_t>(ch)] = static_cast<unsigned char>(std::lround(std::min(1.0f, std::max(0.0f, value)) * 255));
            }
        }
}

// An image inside the model's own package (3MF's "*/3D/Textures/x.png"), which the importer names but does
// not hand over.
bool decode_packaged_image(const std::string &package, const std::string &inner, texture_image &image, std::string &reason)
{
    unzFile archive = unzOpen64(package.c_str());
    unz_file_info64 info{};
    const bool there = archive && unzLocateFile(archive, inner.c_str(), 2) == UNZ_OK &&
                       unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
                       unzOpenCurrentFile(archive) == UNZ_OK;
    std::vector<unsigned char> bytes;
    bool read = false;
    // An image of more than 256 MiB gives no more colours than one of 8192 a side would.
    if (there && info.uncompressed_size > 0 && info.uncompressed_size <= (256u << 20)) {
        bytes.resize(static_cast<size_t>(info.uncompressed_size));
        read = unzReadCurrentFile(archive, bytes.data(), static_cast<unsigned>(bytes.size())) == static_cast<int>(bytes.size());
    }
    if (there)
        unzCloseCurrentFile(archive);
    if (archive)
        unzClose(archive);
    if (!read) {
        reason = there ? "empty, damaged or oversized in the model's package" : "not in the model's package";
        return false;
    }
    int w = 0, h = 0, n = 0;
    const int length = static_cast<int>(bytes.size());
    if (stbi_info_from_memory(bytes.data(), length, &w, &h, &n) && !fits(w, h, reason))
        return false;
    unsigned char *pixels = stbi_load_from_memory(bytes.data(), length, &w, &h, &n, 4);
    return take_pixels(pixels, w, h, image, reason);
}

namespace {

// The mesh's texture coordinates for the channel a material names: that one, else the nearest below it
// (a material's "set 1" where the mesh numbers its only channel 0), else none.
int uv_channel_for(const aiMesh &mesh, unsigned named)
{
    for (int k = static_cast<int>(std::min<unsigned>(named, AI_MAX_NUMBER_OF_TEXTURECOORDS - 1)); k >= 0; k--)
        if (mesh.HasTextureCoords(static_cast<unsigned>(k)))
            return k;
    return -1;
}

// The one colour of every vertex, when they all have the same.
bool uniform_colour(const aiMesh &mesh, float *rgb)
{
    const aiColor4D &first = mesh.mColors[0][0];
    for (unsigned v = 1; v < mesh.mNumVertices; v++)
        if (!(mesh.mColors[0][v] == first))
            return false;
    rgb[0] = unit_value(first.r), rgb[1] = unit_value(first.g), rgb[2] = unit_value(first.b);
    return true;
}

} // namespace

mesh_colouring colour_mesh(colour_context &c, const aiMesh &mesh, std::vector<float> &colours)
{
    const unsigned n = mesh.mNumVertices;
    mesh_colouring how;
    const aiMaterial *material =
        c.scene->mMaterials && mesh.mMaterialIndex < c.scene->mNumMaterials ? c.scene->mMaterials[mesh.mMaterialIndex] : nullptr;
    const bool has_colours = mesh.HasVertexColors(0) && n > 0;
    const bool tint = !has_colours || uniform_colour(mesh, how.tint);
    unsigned named_channel = 0;
    const texture_image *texture = material && tint ? material_texture(c, *material, &named_channel) : nullptr;
    const int channel = texture ? uv_channel_for(mesh, named_channel) : -1;
    if (texture && channel < 0)
        c.untextured.insert(texture);
    if (has_colours && !(texture && channel >= 0)) {
        for (unsigned v = 0; v < n; v++) {
            const aiColor4D &k = mesh.mColors[0][v];
            colours.insert(colours.end(), {unit_value(k.r), unit_value(k.g), unit_value(k.b)});
        }
        how.source = colour_from_vertices;
        return how;
    }
    if (texture && channel >= 0) {
        how.source = colour_from_texture;
        how.texture = texture;
        how.uv_channel = static_cast<unsigned>(channel);
        for (unsigned v = 0; v < n; v++) {
            float rgb[3];
            sample_texture(*texture, mesh.mTextureCoords[channel][v].x, mesh.mTextureCoords[channel][v].y, rgb);
            for (int k = 0; k < 3; k++)
                colours.push_back(rgb[k] * how.tint[k]);
        }
        return how;
    }
    float rgb[3] = {0.8f, 0.8f, 0.8f};
    how.source = material && material_colour(*material, rgb) ? colour_from_material : colour_from_default;
    for (unsigned v = 0; v < n; v++)
        colours.insert(colours.end(), rgb, rgb + 3);
    return how;
}

std::vector<model_message> texture_warnings(const colour_context &c)
{
    // A reason met again and again is one line: how many, and the first few textures.
    std::vector<model_message> out;
    for (const auto &[reason, textures] : c.unreadable) {
        model_message m;
        if (textures.size() == 1) {
            m.before = "cannot read texture " + textures[0] + ": " + reason;
        } else {
            m.before = "cannot read " + std::to_string(textures.size()) + " textures (" + reason + "): " + first_names(textures);
        }
        if (reason == outside_reason)
            m.hint = model_hint::allow_folder;
        out.push_back(m);
    }
    out.insert(out.end(), c.warnings.begin(), c.warnings.end());
    if (c.untextured.size() == 1)
        out.push_back({"a part whose texture has no texture coordinates takes its material's colour", "", ""});
    else if (c.untextured.size() > 1)
        out.push_back({std::to_string(c.untextured.size()) + " textures on parts without texture coordinates: the parts take their materials' colours", "", ""});
    return out;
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

} // namespace shimmerpool

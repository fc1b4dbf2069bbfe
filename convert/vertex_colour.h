// A colour for every vertex of an imported mesh: the file's own vertex colours, else its material's
// texture sampled at the vertex, else the material's diffuse colour, else a light grey.
#pragma once
#include <map>
#include <string>
#include <vector>

struct aiMesh;
struct aiScene;

enum colour_source { colour_from_vertices, colour_from_texture, colour_from_material, colour_from_default, colour_sources };

struct texture_image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // row 0 at the top, as image files store it
};

struct colour_context {
    const aiScene *scene = nullptr;
    std::string model_folder;                       // where a material's texture paths start
    std::map<std::string, texture_image> textures;  // by the material's path; empty when unreadable
    std::vector<std::string> warnings;              // one per texture that could not be read
};

// Appends r g b, each 0 to 1, for every vertex of mesh to colours; says where they came from.
colour_source colour_mesh(colour_context &context, const aiMesh &mesh, std::vector<float> &colours);

const char *colour_source_name(colour_source source);

// The texel at texture coordinate (u, v), v = 0 at the bottom row, repeating outside 0 to 1.
void sample_texture(const texture_image &image, float u, float v, float *rgb);

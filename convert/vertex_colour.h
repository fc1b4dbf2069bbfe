// A colour for every vertex of an imported mesh: the file's own vertex colours, else its material's
// texture sampled at the vertex, else the material's diffuse colour, else a light grey.
#pragma once
#include "convert/file_access.h"
#include "convert/model_message.h"

#include <map>
#include <set>
#include <string>
#include <vector>

struct aiMesh;
struct aiScene;

namespace shimmerpool {

enum colour_source { colour_from_vertices, colour_from_texture, colour_from_material, colour_from_default, colour_sources };

struct texture_image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;    // row 0 at the top, as image files store it
    std::vector<unsigned char> alpha;  // the same texels' coverage; empty when every one is opaque
};

struct colour_context {
    const aiScene *scene = nullptr;
    std::string model_path;                         // the model file: a package may hold its textures
    std::string model_folder;                       // where a material's texture paths start
    file_access access;                             // the folders textures may be read from
    std::map<std::string, texture_image> textures;  // by the material's path; empty when unreadable
    std::map<std::string, texture_image> cutouts;   // by the paths of colour and opacity: as the colours are baked
    std::vector<model_message> warnings;            // a texture that could not be placed
    // The textures that could not be read, by the reason, each reason in the order first met: a model of
    // ten thousand materials may name ten thousand missing files.
    std::vector<std::pair<std::string, std::vector<std::string>>> unreadable;
    std::set<const texture_image *> untextured;     // textures on parts without coordinates, warned of once
    std::map<std::string, std::map<std::string, std::string>> listings;  // folder: its entries by lower-case name
};

// Where a mesh's colours came from, and for a textured one what the detail is sampled from.
struct mesh_colouring {
    colour_source source = colour_from_default;
    const texture_image *texture = nullptr;  // when from a texture
    unsigned uv_channel = 0;
    float tint[3] = {1, 1, 1};  // a uniform vertex colour the texture is multiplied with
};

// Appends r g b, each 0 to 1, for every vertex of mesh to colours. A uniform vertex colour (an exporter's
// white) tints the texture rather than hiding it; a material that names a texture channel the mesh
// numbers otherwise takes the mesh's nearest one below it.
mesh_colouring colour_mesh(colour_context &context, const aiMesh &mesh, std::vector<float> &colours);

const char *colour_source_name(colour_source source);

// The texel at texture coordinate (u, v), v = 0 at the bottom row, repeating outside 0 to 1.
void sample_texture(const texture_image &image, float u, float v, float *rgb);
// Its coverage, 0 to 1.
float sample_alpha(const texture_image &image, float u, float v);

// A cutout's colours weighted by their coverage: every texel that is not wholly opaque takes its share
// of the colour of the opaque texels nearest it (a pull-push over halved copies), so that a leaf whose
// transparent texels are stored black keeps the leaf's colour wherever a vertex samples it. The coverage
// stays, for the texture's detail to leave the transparent texels be.
void fill_transparent(texture_image &image);

// An image inside the model's own package (3MF's "3D/Textures/x.png"), which the importer names but does
// not hand over; false with the reason when it is not there or can't be decoded.
bool decode_packaged_image(const std::string &package, const std::string &inner, texture_image &image, std::string &reason);

// Where the texture a material names lies: the path as given (from the model's folder when relative;
// Blender's "//" is that folder), then its trailing parts from the longest (a Windows drive's or another
// disk's folders dropped), each in the model's folder and where exporters put textures (textures/,
// texture/, images/, materials/textures/ in it or beside it), every part in any case. Only a file the
// access allows is found; outside is the first file met that it does not.
struct texture_search {
    std::string found, outside;
};
texture_search find_texture(colour_context &context, const std::string &named);

// The context's texture warnings, one line for each reason, naming the first few textures.
std::vector<model_message> texture_warnings(const colour_context &context);

} // namespace shimmerpool

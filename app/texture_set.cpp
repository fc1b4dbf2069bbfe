/*
 * Reads the caustic frames and the floor tile from image files and hands them to GL, either as
 * texture objects or as display lists that repeat the upload when called. The viewer state decides
 * which, along with the frame step and mipmapping. load_caustic_textures must run first: it turns
 * texturing on and sets the row alignment that the floor's upload also relies on. An image that
 * can't be loaded ends the process.
 */
#include "app/texture_set.h"

#include "base/input_set.h"
#include "image/texture_images.h"
#include "render/texture_names.h"
#include "state/viewer_state.h"

#include <GL/glut.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace shimmerpool {

namespace {

// Works on the bound texture, or is recorded into the list being compiled. The minifying filter
// must match the upload: a mipmap filter on a texture with one level leaves it incomplete, and GL
// then draws as if texturing were off.
void set_filters_and_upload(GLint internal_format, GLenum format, int width, int height, const unsigned char *pixels)
{
    if (viewer.build_mipmaps) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gluBuild2DMipmaps(GL_TEXTURE_2D, internal_format, width, height, format, GL_UNSIGNED_BYTE, pixels);
    } else {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
    }
}

} // namespace

void load_caustic_textures()
{
    glEnable(GL_TEXTURE_2D);
    // The image rows are tightly packed; without this, widths that are not a multiple of 4 upload skewed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (viewer.texture_objects_ok)
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_REPLACE));

    printf("loading caustics:");
    // Steps as on_idle does, so the frames loaded here are the ones the animation visits.
    for (int i = 0; i < caustic_frame_count; i += viewer.caustic_step) {
        const std::string name = caustic_file_name(i);
        const char *file_name = name.c_str();
        printf(" %d", i);
        fflush(stdout);

        int width = 0, height = 0;
        unsigned char *image = load_gray_image(file_name, &width, &height);
        if (!image) {
            fprintf(stderr, "\n%s: could not load image file\n", file_name);
            exit(1);
        }
        if (viewer.texture_objects_ok)
            glBindTexture(GL_TEXTURE_2D, caustic_texture(i));
        else
            glNewList(caustic_list(i), GL_COMPILE);
        set_filters_and_upload(GL_LUMINANCE, GL_LUMINANCE, width, height, image);
        // GL has copied the pixels by now, even into a display list, so the image can go.
        free(image);
        if (!viewer.texture_objects_ok)
            glEndList();
    }
    printf(".\n");
}

void load_floor_texture()
{
    printf("loading RGB textures: floor");
    fflush(stdout);
    int width = 0, height = 0;
    unsigned char *image = load_rgb_image(floor_tile_file, &width, &height);
    if (!image) {
        fprintf(stderr, "%s: could not load image file\n", floor_tile_file);
        exit(1);
    }
    printf(".\n");

    if (viewer.texture_objects_ok)
        glBindTexture(GL_TEXTURE_2D, floor_texture);
    else
        glNewList(floor_texture, GL_COMPILE);
    // The environment mode belongs to the texture unit and not to the texture object. With objects
    // this replaces the caustics' GL_REPLACE at once and stays in force; in a list it takes effect
    // at each call.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    set_filters_and_upload(3, GL_RGB, width, height, image);
    free(image);
    if (!viewer.texture_objects_ok)
        glEndList();
}

} // namespace shimmerpool

/*
 * Nothing is drawn here: the GL, GLU and GLUT functions turn their arguments into text and append
 * it to fake.calls, so a test can compare whole call sequences as strings. The small formatters in
 * the unnamed namespace decide the spelling, and expected strings must match it to the letter.
 * Callbacks registered through GLUT are kept in the same global state for a test to call, and some
 * queries are answered from fields that a test sets beforehand. That state outlives a single test,
 * so fake_reset has to run before a sequence that is compared from its start.
 */
#include "tests/seam/fake_gl.h"

#include <GL/glut.h>
#include <GL/glx.h>
#include <cstdio>
#include <cstring>

// One plain global without a lock, so the recorded calls must come from one thread.
fake_gl_state fake;

// Brings back the defaults of the member initializers, such as unpack alignment 4, and drops the
// callbacks. Settings like elapsed_times must therefore be made after the reset.
void fake_reset() { fake = fake_gl_state{}; }

// A call shorter than prefix does not match, since compare stops at its end. "glDepth" picks both
// glDepthMask and glDepthFunc.
std::vector<std::string> fake_calls_starting(const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &c : fake.calls)
        if (c.compare(0, prefix.size(), prefix) == 0)
            out.push_back(c);
    return out;
}

// The result is empty if from was not recorded, and runs to the end of the log if no later to
// follows.
std::vector<std::string> fake_calls_between(const std::string &from, const std::string &to)
{
    std::vector<std::string> out;
    bool in = false;
    for (const std::string &c : fake.calls) {
        if (!in && c == from)
            in = true;
        if (in) {
            out.push_back(c);
            // The size check keeps the opening call from closing the range when from and to are
            // equal; the range then ends at the second occurrence.
            if (c == to && out.size() > 1)
                break;
        }
    }
    return out;
}

namespace {

struct enum_name {
    GLenum value;
    const char *name;
};

// #x takes the argument before macro expansion, so the name is stored, not its number. A constant
// absent from this table still prints, but as hex: GL_RGBA becomes 0x1908.
const enum_name enum_names[] = {
#define N(x) {x, #x}
    N(GL_LIGHT0), N(GL_LIGHTING), N(GL_DEPTH_TEST), N(GL_CULL_FACE), N(GL_TEXTURE_2D), N(GL_NORMALIZE),
    N(GL_BLEND), N(GL_POLYGON_SMOOTH), N(GL_TEXTURE_GEN_S), N(GL_TEXTURE_GEN_T), N(GL_DIFFUSE),
    N(GL_POSITION), N(GL_FRONT), N(GL_BACK), N(GL_LINE), N(GL_FILL), N(GL_LINE_SMOOTH_HINT), N(GL_NICEST),
    N(GL_SRC_COLOR), N(GL_SRC_ALPHA), N(GL_ONE_MINUS_SRC_ALPHA), N(GL_EQUAL), N(GL_LESS),
    N(GL_S), N(GL_T), N(GL_TEXTURE_GEN_MODE), N(GL_OBJECT_LINEAR), N(GL_OBJECT_PLANE), N(GL_MODELVIEW),
    N(GL_PROJECTION), N(GL_VERSION), N(GL_TEXTURE_ENV), N(GL_TEXTURE_ENV_MODE), N(GL_REPLACE),
    N(GL_MODULATE), N(GL_TEXTURE_MIN_FILTER), N(GL_TEXTURE_MAG_FILTER), N(GL_LINEAR),
    N(GL_LINEAR_MIPMAP_LINEAR), N(GL_LUMINANCE), N(GL_RGB), N(GL_UNSIGNED_BYTE), N(GL_COMPILE),
    N(GL_UNPACK_ALIGNMENT),
#undef N
};

// Primitive modes need their own table because their small values overlap with other constants:
// GL_LINES is 1, and so is GL_ONE.
const enum_name primitive_names[] = {
    {GL_LINES, "GL_LINES"}, {GL_TRIANGLES, "GL_TRIANGLES"}, {GL_TRIANGLE_FAN, "GL_TRIANGLE_FAN"},
    {GL_QUADS, "GL_QUADS"},
};

// The first match wins, and n counts entries, not bytes. An unknown value falls through to hex, so
// it stays visible in a failed comparison.
std::string lookup(const enum_name *table, size_t n, GLenum v)
{
    for (size_t i = 0; i < n; i++)
        if (table[i].value == v)
            return table[i].name;
    // "0x", at most eight digits of a 32-bit value and the terminator take 11 bytes.
    char buf[16];
    snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// Zero is shared by several GL names, so wherever it passes through here it prints as GL_ZERO.
std::string e(GLenum v)
{
    if (v == GL_ZERO)
        return "GL_ZERO";
    return lookup(enum_names, sizeof enum_names / sizeof enum_names[0], v);
}

// The 4 is the length of primitive_names and has to grow with it.
std::string prim(GLenum v) { return lookup(primitive_names, 4, v); }

std::string f(double v)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// GL passes no length with its vectors, so n comes from the entry point: 4 for lights, materials
// and texture planes, 3 for colours, normals and vertices. The caller's array must hold that many.
std::string fv(const GLfloat *v, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += (i ? ", " : "") + f(v[i]);
    return s;
}

std::string i(long v) { return std::to_string(v); }

// Calls without arguments keep their empty brackets, as in glEnd(), and expected strings need them
// too.
void rec(const std::string &name, const std::string &args) { fake.calls.push_back(name + "(" + args + ")"); }

std::string join(std::initializer_list<std::string> parts)
{
    std::string s;
    for (const std::string &p : parts)
        s += (s.empty() ? "" : ", ") + p;
    return s;
}

// The order of the names is fixed, whatever order the caller combined the bits in. Other bits add
// no text, and a mask of 0 is recorded as glClear().
std::string clear_mask(GLbitfield m)
{
    std::string s;
    if (m & GL_COLOR_BUFFER_BIT)
        s = "GL_COLOR_BUFFER_BIT";
    if (m & GL_DEPTH_BUFFER_BIT)
        s += std::string(s.empty() ? "" : " | ") + "GL_DEPTH_BUFFER_BIT";
    return s;
}

// glTexEnvf carries an enum in a float. These constants are small enough for a float to hold
// exactly, so the cast back finds the name in the table.
std::string tex_env_value(GLenum pname, GLfloat v)
{
    if (pname == GL_TEXTURE_ENV_MODE)
        return e(static_cast<GLenum>(v));
    return f(v);
}

// Only this exact combination is spelled out; another mode is recorded as its decimal number.
std::string display_mode(unsigned m)
{
    std::string s = i(m);
    if (m == (GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH | GLUT_MULTISAMPLE))
        s = "GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH | GLUT_MULTISAMPLE";
    return s;
}

// Addresses differ from run to run, so the log says only whether there was data.
std::string pixels(const void *p) { return p ? "pixels" : "null"; }

// Reads every byte of an image upload as GL would, so that the sanitizers see a buffer shorter than
// its sizes say: rows of w values padded to the unpack alignment, h of them.
void read_image(GLsizei w, GLsizei h, GLenum format, const void *data)
{
    // A null pointer is a valid upload in glTexImage2D, which then only reserves the texture.
    if (!data || w <= 0 || h <= 0)
        return;
    // A format other than RGB or RGBA counts as one value per pixel, and each value as one byte.
    const size_t values = format == GL_RGB ? 3 : format == GL_RGBA ? 4 : 1;
    // The fallback to 1 keeps the rounding below from dividing by zero.
    const size_t align = fake.unpack_alignment > 0 ? static_cast<size_t>(fake.unpack_alignment) : 1;
    // Rounds the row up to the next multiple of the alignment. With w = 3, GL_RGB and alignment 4,
    // row is 9 and stride (9 + 3) / 4 * 4 = 12. Padding after the last row is not read, so two
    // such rows need 12 + 9 = 21 bytes.
    const size_t row = static_cast<size_t>(w) * values, stride = (row + align - 1) / align * align;
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    // volatile keeps the reads from being optimised away, as the sum is not used.
    volatile unsigned sum = 0;
    for (size_t y = 0; y < static_cast<size_t>(h); y++)
        for (size_t x = 0; x < row; x++)
            sum = sum + bytes[y * stride + x];
}

} // namespace

extern "C" {

// GL
void glClear(GLbitfield mask) { rec("glClear", clear_mask(mask)); }
void glEnable(GLenum cap) { rec("glEnable", e(cap)); }
void glDisable(GLenum cap) { rec("glDisable", e(cap)); }
void glLightfv(GLenum light, GLenum pname, const GLfloat *params) { rec("glLightfv", join({e(light), e(pname), fv(params, 4)})); }
void glMaterialfv(GLenum face, GLenum pname, const GLfloat *params) { rec("glMaterialfv", join({e(face), e(pname), fv(params, 4)})); }
void glPushMatrix() { rec("glPushMatrix", ""); }
void glPopMatrix() { rec("glPopMatrix", ""); }
void glRotatef(GLfloat a, GLfloat x, GLfloat y, GLfloat z) { rec("glRotatef", join({f(a), f(x), f(y), f(z)})); }
void glTranslatef(GLfloat x, GLfloat y, GLfloat z) { rec("glTranslatef", join({f(x), f(y), f(z)})); }
void glScalef(GLfloat x, GLfloat y, GLfloat z) { rec("glScalef", join({f(x), f(y), f(z)})); }
void glPolygonMode(GLenum face, GLenum mode) { rec("glPolygonMode", join({e(face), e(mode)})); }
void glHint(GLenum target, GLenum mode) { rec("glHint", join({e(target), e(mode)})); }
void glLineWidth(GLfloat w) { rec("glLineWidth", f(w)); }
void glBlendFunc(GLenum s, GLenum d) { rec("glBlendFunc", join({e(s), e(d)})); }
void glDepthMask(GLboolean flag) { rec("glDepthMask", flag ? "GL_TRUE" : "GL_FALSE"); }
void glDepthFunc(GLenum func) { rec("glDepthFunc", e(func)); }
void glColor3f(GLfloat r, GLfloat g, GLfloat b) { rec("glColor3f", join({f(r), f(g), f(b)})); }
void glColor3fv(const GLfloat *v) { rec("glColor3fv", fv(v, 3)); }
void glNormal3f(GLfloat x, GLfloat y, GLfloat z) { rec("glNormal3f", join({f(x), f(y), f(z)})); }
void glNormal3fv(const GLfloat *v) { rec("glNormal3fv", fv(v, 3)); }
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) { rec("glVertex3f", join({f(x), f(y), f(z)})); }
void glVertex3fv(const GLfloat *v) { rec("glVertex3fv", fv(v, 3)); }
void glTexCoord2f(GLfloat s, GLfloat t) { rec("glTexCoord2f", join({f(s), f(t)})); }
void glTexGeni(GLenum coord, GLenum pname, GLint param) { rec("glTexGeni", join({e(coord), e(pname), e(static_cast<GLenum>(param))})); }
void glTexGenfv(GLenum coord, GLenum pname, const GLfloat *params) { rec("glTexGenfv", join({e(coord), e(pname), fv(params, 4)})); }
void glBindTexture(GLenum target, GLuint texture) { rec("glBindTexture", join({e(target), i(texture)})); }
void glCallList(GLuint list) { rec("glCallList", i(list)); }
void glNewList(GLuint list, GLenum mode) { rec("glNewList", join({i(list), e(mode)})); }
void glEndList() { rec("glEndList", ""); }
void glBegin(GLenum mode) { rec("glBegin", prim(mode)); }
void glEnd() { rec("glEnd", ""); }
void glFinish() { rec("glFinish", ""); }
void glViewport(GLint x, GLint y, GLsizei w, GLsizei h) { rec("glViewport", join({i(x), i(y), i(w), i(h)})); }
void glMatrixMode(GLenum mode) { rec("glMatrixMode", e(mode)); }
void glLoadIdentity() { rec("glLoadIdentity", ""); }
void glPixelStorei(GLenum pname, GLint param)
{
    // Later uploads are read with this alignment, so it has to be set before the image call it is
    // meant for.
    if (pname == GL_UNPACK_ALIGNMENT)
        fake.unpack_alignment = param;
    rec("glPixelStorei", join({e(pname), i(param)}));
}
void glTexEnvf(GLenum target, GLenum pname, GLfloat param) { rec("glTexEnvf", join({e(target), e(pname), tex_env_value(pname, param)})); }
void glTexEnvi(GLenum target, GLenum pname, GLint param) { rec("glTexEnvi", join({e(target), e(pname), e(static_cast<GLenum>(param))})); }
void glTexParameteri(GLenum target, GLenum pname, GLint param) { rec("glTexParameteri", join({e(target), e(pname), e(static_cast<GLenum>(param))})); }
void glTexImage2D(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format,
                  GLenum type, const void *data)
{
    // 3 is the old GL 1.0 way to ask for three components, not an enum, and would otherwise print
    // as 0x3.
    const std::string internal_name = internal == 3 ? "3" : e(static_cast<GLenum>(internal));
    read_image(w, h, format, data);
    rec("glTexImage2D", join({e(target), i(level), internal_name, i(w), i(h), i(border), e(format), e(type), pixels(data)}));
}
const GLubyte *glGetString(GLenum name)
{
    rec("glGetString", e(name));
    // The pointer stays good only until fake.version is changed or reset. Other names are answered
    // with null.
    return name == GL_VERSION ? reinterpret_cast<const GLubyte *>(fake.version.c_str()) : nullptr;
}

// GLU
void gluPerspective(GLdouble fovy, GLdouble aspect, GLdouble znear, GLdouble zfar)
{
    rec("gluPerspective", join({f(fovy), f(aspect), f(znear), f(zfar)}));
}
void gluLookAt(GLdouble ex, GLdouble ey, GLdouble ez, GLdouble cx, GLdouble cy, GLdouble cz, GLdouble ux, GLdouble uy, GLdouble uz)
{
    rec("gluLookAt", join({f(ex), f(ey), f(ez), f(cx), f(cy), f(cz), f(ux), f(uy), f(uz)}));
}
GLint gluBuild2DMipmaps(GLenum target, GLint internal, GLsizei w, GLsizei h, GLenum format, GLenum type, const void *data)
{
    const std::string internal_name = internal == 3 ? "3" : e(static_cast<GLenum>(internal));
    read_image(w, h, format, data);
    rec("gluBuild2DMipmaps", join({e(target), internal_name, i(w), i(h), e(format), e(type), pixels(data)}));
    // Zero is GLU's code for success.
    return 0;
}

// GLUT
void glutInit(int *argcp, char **argv)
{
    // Like GLUT, take "-display NAME" out of the vector and lower the count.
    int out = 0;
    // Compacts the vector in place; out never passes k, so no argument is overwritten before it is
    // read. {prog, -display, :1, -x} becomes {prog, -x} with a count of 2. A final -display
    // without a name stays in.
    for (int k = 0; k < *argcp; k++) {
        if (!strcmp(argv[k], "-display") && k + 1 < *argcp) {
            k++;
            continue;
        }
        argv[out++] = argv[k];
    }
    *argcp = out;
    rec("glutInit", "");
}
void glutInitDisplayMode(unsigned int mode) { rec("glutInitDisplayMode", display_mode(mode)); }
void glutGameModeString(const char *s) { rec("glutGameModeString", std::string("\"") + s + "\""); }
int glutEnterGameMode() { rec("glutEnterGameMode", ""); return 1; }
int glutGameModeGet(GLenum what)
{
    rec("glutGameModeGet", what == GLUT_GAME_MODE_ACTIVE ? "GLUT_GAME_MODE_ACTIVE" : i(what));
    // A test sets game_mode_active to 0 to play a game mode that did not start.
    return what == GLUT_GAME_MODE_ACTIVE ? fake.game_mode_active : 0;
}
void glutInitWindowSize(int w, int h) { rec("glutInitWindowSize", join({i(w), i(h)})); }
int glutCreateWindow(const char *title) { rec("glutCreateWindow", std::string("\"") + title + "\""); return 1; }
int glutExtensionSupported(const char *name)
{
    rec("glutExtensionSupported", std::string("\"") + name + "\"");
    // The added spaces make only whole names match: GL_EXT_texture is not found in a list that
    // holds just GL_EXT_texture_object.
    const std::string list = " " + fake.extensions + " ";
    return list.find(std::string(" ") + name + " ") != std::string::npos;
}
// The log gets a fixed name here and in the registrations below, because a function pointer
// carries none; the pointer itself goes into fake.
void glutDisplayFunc(void (*fn)()) { fake.display = fn; rec("glutDisplayFunc", "on_display"); }
void glutReshapeFunc(void (*fn)(int, int)) { fake.reshape = fn; rec("glutReshapeFunc", "on_reshape"); }
void glutVisibilityFunc(void (*fn)(int)) { fake.visibility = fn; rec("glutVisibilityFunc", "on_visibility"); }
void glutMouseFunc(void (*fn)(int, int, int, int)) { fake.mouse = fn; rec("glutMouseFunc", "on_mouse"); }
void glutMotionFunc(void (*fn)(int, int)) { fake.motion = fn; rec("glutMotionFunc", "on_motion"); }
void glutKeyboardFunc(void (*fn)(unsigned char, int, int)) { fake.keyboard = fn; rec("glutKeyboardFunc", "on_key"); }
int glutCreateMenu(void (*fn)(int)) { fake.menu = fn; rec("glutCreateMenu", "on_menu"); return 1; }
void glutAddMenuEntry(const char *label, int value) { rec("glutAddMenuEntry", join({std::string("\"") + label + "\"", i(value)})); }
void glutAttachMenu(int button) { rec("glutAttachMenu", button == GLUT_RIGHT_BUTTON ? "GLUT_RIGHT_BUTTON" : i(button)); }
// Returns at once, unlike the real loop, so the caller's next statements run in the test.
void glutMainLoop() { rec("glutMainLoop", ""); }
void glutPostRedisplay() { fake.redisplays++; rec("glutPostRedisplay", ""); }
void glutIdleFunc(void (*fn)())
{
    fake.idle = fn;
    // Counts removals (null) as well as installations.
    fake.idle_sets++;
    rec("glutIdleFunc", fn ? "fn" : "null");
}
int glutGet(GLenum what)
{
    rec("glutGet", what == GLUT_ELAPSED_TIME ? "GLUT_ELAPSED_TIME" : i(what));
    // Only the elapsed-time query uses up a queued value. With {1000, 1030} the answers are 1000,
    // 1030 and then 0.
    if (what != GLUT_ELAPSED_TIME || fake.elapsed_times.empty())
        return 0;
    const int t = fake.elapsed_times.front();
    fake.elapsed_times.erase(fake.elapsed_times.begin());
    return t;
}
void glutSwapBuffers() { rec("glutSwapBuffers", ""); }
void glutSolidSphere(double radius, GLint slices, GLint stacks) { rec("glutSolidSphere", join({f(radius), i(slices), i(stacks)})); }
void glutSolidCube(double size) { rec("glutSolidCube", f(size)); }
// No X window stands behind the recorder: the window's class is left alone.
Display *glXGetCurrentDisplay() { return nullptr; }
GLXDrawable glXGetCurrentDrawable() { return 0; }

} // extern "C"

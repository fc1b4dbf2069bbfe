/*
 * Turns a model file into a mesh ready for the scene: the import runs in a child process, an up
 * axis is settled, the mesh is fitted in place and a one-line summary is put together. A failed
 * import throws out of convert_mesh, so no partial result is returned. The summary counts the
 * mesh's arrays, so it has to be built before the mesh is moved out.
 */
#include "convert/mesh_convert.h"

#include "base/text_format.h"
#include "mesh/mesh_fit.h"
#include "convert/model_import.h"
#include "mesh/seashell.h"

#include <cstdio>
#include <utility>

namespace shimmerpool {

namespace {

std::string stem_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // Only the last extension goes: "ship.v2.obj" gives "ship.v2". A leading dot is kept, so
    // ".obj" does not become an empty name.
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    // The name goes between quotes in the file.
    for (char &c : name)
        if (c == '"' || static_cast<unsigned char>(c) < ' ')
            c = '_';
    return name;
}

std::string colour_summary(const imported_model &m)
{
    std::string s;
    for (int k = 0; k < colour_sources; k++) {
        if (!m.parts[k])
            continue;
        if (!s.empty())
            s += ", ";
        s += colour_source_name(static_cast<colour_source>(k));
        s += " (" + std::to_string(m.parts[k]) + (m.parts[k] == 1 ? " part)" : " parts)");
    }
    return s;
}

} // namespace

converted_mesh convert_mesh(const mesh_options &o)
{
    converted_mesh out;
    import_request request;
    request.path = o.file;
    request.max_faces = o.max_faces;
    request.detail_faces = o.detail_faces;
    request.allowed_folders = o.allowed_folders;
    imported_model model = import_isolated(request, o.limits);
    // What the file states stands; a file that states nothing has its format's rule, or the side it
    // stands on when that is asked.
    up_rule rule = model.up ? up_rule{model.up, "as the file states"} : default_up_axis(o.file);
    // An axis asked for outright beats the file's own; up_auto does not, and measures the mesh
    // only when the file states none.
    if (o.up == up_auto && !model.up)
        rule = standing_axis(model.mesh, rule.axis);
    else if (o.up && o.up != up_auto)
        rule = {o.up, "as asked"};
    const int up = rule.axis;
    // The stated front belongs with the stated up; under another up it could lie along the same
    // axis, so 0 is passed.
    const fit_result fit = fit_to_scene(model.mesh, up, up == model.up ? model.front : 0, o.fit, seashell_box);
    out.warnings = model.warnings;
    // Both arrays are flat, three entries to a face or vertex: 36 indices are 12 faces.
    out.summary = text_format("%zu faces, %zu vertices, colours from ", model.mesh.faces.size() / 3, model.mesh.positions.size() / 3) +
                  colour_summary(model);
    if (model.detail_faces)
        out.summary += text_format(" (%llu faces more for the textures' detail)", static_cast<unsigned long long>(model.detail_faces));
    out.summary += text_format("; scaled by %.4g from %.4g x %.4g x %.4g (wide x high x deep, up %s: %s)", fit.scale, fit.size[0],
                               fit.size[1], fit.size[2], axis_name(up).c_str(), rule.why.c_str());
    out.mesh = std::move(model.mesh);
    out.name = stem_of(o.file);
    return out;
}

} // namespace shimmerpool

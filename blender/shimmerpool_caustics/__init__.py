# Moving caustics on an object in one click: shimmerpool's caustic maker (the Python module shimmerpool)
# makes a looping set of frames beside the .blend, and a node tree lights the object's own surface with
# them; optionally a water plane above it takes the same sea's height and normals.

bl_info = {
    "name": "Shimmerpool caustics",
    "author": "shimmerpool",
    "version": (1, 0, 0),
    "blender": (3, 4, 0),
    "location": "3D View > Sidebar > Caustics",
    "description": "Physically modelled, tileable, looping caustics on the active object",
    "doc_url": "https://github.com/shimmerpool/shimmerpool/blob/main/docs/python.md",
    "category": "Lighting",
}

import math
import os
import shutil
import tempfile
import threading
import types

import bpy

try:
    from . import shimmerpool  # carried in the add-on's zip
except ImportError:
    import shimmerpool  # installed for the system's python3

# What the add-on names: its nodes, its water plane, the folder of its frames.
node_prefix = "shimmerpool "
water_name = "Shimmerpool water"
made_key = "shimmerpool_caustics"  # on each object and material the add-on changed, what it made there
folder_name = "shimmerpool_caustics"
# The kinds of file it asks the module for, each a folder of its own under the object's folder.
light_folder, height_folder, normals_folder = "light", "height", "normals"

# The caustics page's presets, from the tool's option library: a few settings an artist starts from.
preset_items = [("NONE", "as set", "")] + [(name, name, "") for name in shimmerpool.presets]
# Angles the caustic maker measures toward the texture's +y, which is the scene's -Y.
mirrored = ("wind_dir", "sun_azimuth")


def on_preset(settings, _context):
    for name, value in shimmerpool.presets.get(settings.preset, {}).items():
        if name in ("sun_elevation", "sun_azimuth"):
            settings.use_scene_sun = False
        setattr(settings, name, -value if name in mirrored else value)


class ShimmerpoolSettings(bpy.types.PropertyGroup):
    preset: bpy.props.EnumProperty(name="Preset", items=preset_items, update=on_preset)
    size: bpy.props.IntProperty(name="Texels", description="Frames of N x N texels", default=256, min=8, max=4096)
    frames: bpy.props.IntProperty(name="Frames", description="Frames in the loop; the loop lasts frames / the scene's "
                                  "frame rate, so that the waves move at their own speed", default=32, min=2, max=1024)
    patch: bpy.props.FloatProperty(name="Patch", description="Metres of water surface one texture covers; the texture "
                                   "tiles at this size", default=2.0, min=0.1, max=50, unit='LENGTH')
    depth: bpy.props.FloatProperty(name="Depth", description="Floor depth below the mean water surface", default=1.0,
                                   min=0.05, max=20, unit='LENGTH')
    wind_speed: bpy.props.FloatProperty(name="Wind", description="Wind speed in m/s", default=5.0, min=0.5, max=30)
    wind_dir: bpy.props.FloatProperty(name="Wind direction", description="Direction the wind blows, in degrees from +X "
                                      "toward +Y", default=0.0, min=-360, max=360)
    amplitude: bpy.props.FloatProperty(name="Waves", description="Factor on the wave heights", default=1.0, min=0, max=10)
    use_scene_sun: bpy.props.BoolProperty(name="Scene's sun", description="Take the sun's direction from the scene's "
                                          "sun lamp", default=True)
    sun_elevation: bpy.props.FloatProperty(name="Sun elevation", description="Sun above the horizon, in degrees",
                                           default=60.0, min=5, max=90)
    sun_azimuth: bpy.props.FloatProperty(name="Sun azimuth", description="Where the sun stands, in degrees from +X "
                                         "toward +Y", default=0.0, min=-360, max=360)
    rgb: bpy.props.BoolProperty(name="Colour", description="Trace red, green and blue apart", default=False)
    strength: bpy.props.FloatProperty(name="Strength", description="The caustic light's strength on the surface",
                                      default=1.0, min=0, soft_max=10)
    water: bpy.props.BoolProperty(name="Water plane", description="Also a water plane above the object with the sea's "
                                  "height and normals", default=False)


def scene_sun(scene):
    """The scene's first sun lamp's direction as the caustic maker takes it, or None."""
    for ob in scene.objects:
        if ob.type == 'LIGHT' and ob.data.type == 'SUN':
            # A sun lamp shines down its local -Z: the sun stands along +Z.
            to_sun = ob.matrix_world.to_3x3().col[2].normalized()
            elevation = math.degrees(math.asin(max(-1.0, min(1.0, to_sun.z))))
            # The texture's rows run down the image, against Blender's +Y: its +y is the scene's -Y.
            azimuth = math.degrees(math.atan2(-to_sun.y, to_sun.x))
            return elevation, azimuth
    return None


def caustic_options(context):
    """The module's keywords for the settings and the scene."""
    s = context.scene.shimmerpool_caustics
    fps = context.scene.render.fps / context.scene.render.fps_base
    options = {
        "size": s.size, "frames": s.frames, "loop": s.frames / fps, "patch": s.patch, "depth": s.depth,
        "wind_speed": s.wind_speed, "wind_dir": s.wind_dir, "amplitude": s.amplitude, "rgb": s.rgb,
        "sun_elevation": s.sun_elevation, "sun_azimuth": s.sun_azimuth,
    }
    for name in mirrored:
        options[name] = -options[name]
    sun = scene_sun(context.scene) if s.use_scene_sun else None
    if sun:
        elevation, azimuth = sun
        if elevation < 5:
            raise ValueError("the scene's sun stands %.1f degrees above the horizon: the caustics need 5 or more" % elevation)
        options["sun_elevation"], options["sun_azimuth"] = elevation, azimuth
    return options


def frames_folder(context, ob):
    """Where the object's frames go: beside the .blend, else in a folder of Blender's temporary ones."""
    if bpy.data.filepath:
        return os.path.join(bpy.path.abspath("//"), folder_name, bpy.path.clean_name(ob.name)), False
    return os.path.join(tempfile.mkdtemp(prefix="shimmerpool-"), bpy.path.clean_name(ob.name)), True


def write_frames(folder, options, water, progress=None):
    """Makes the loop into folder (replacing what a former run put there); the module's summary lines."""
    for sub in (light_folder, height_folder, normals_folder):
        shutil.rmtree(os.path.join(folder, sub), ignore_errors=True)
    outputs = {"exr": os.path.join(folder, light_folder)}
    if water:
        outputs.update(height=os.path.join(folder, height_folder), normals=os.path.join(folder, normals_folder),
                       surface_format="exr")
    return shimmerpool.write(None, progress=progress, **outputs, **options)


def image_sequence(folder, sub, frames, colour_space, name):
    files = sorted(f for f in os.listdir(os.path.join(folder, sub)) if f.endswith(".exr"))
    image = bpy.data.images.load(os.path.join(folder, sub, files[0]), check_existing=False)
    image.name = name
    image.source = 'SEQUENCE'
    image.colorspace_settings.name = colour_space
    return image


def sequence_node(nodes, image, frames, name, location):
    node = nodes.new('ShaderNodeTexImage')
    node.name = node.label = node_prefix + name
    node.image = image
    node.extension = 'REPEAT'
    node.location = location
    user = node.image_user
    # File 00 on the scene's first frame, and round again after the last.
    user.frame_start = bpy.context.scene.frame_start
    user.frame_duration = frames
    user.frame_offset = -1
    user.use_cyclic = True
    user.use_auto_refresh = True
    return node


def tiling_node(nodes, patch, location):
    """World X and Y in patches: the texture tiles at the patch's size in metres."""
    geometry = nodes.new('ShaderNodeNewGeometry')
    geometry.name = geometry.label = node_prefix + "position"
    geometry.location = (location[0] - 200, location[1])
    mapping = nodes.new('ShaderNodeMapping')
    mapping.name = mapping.label = node_prefix + "patch"
    mapping.location = location
    mapping.inputs['Scale'].default_value = (1 / patch, 1 / patch, 1)
    nodes.id_data.links.new(geometry.outputs['Position'], mapping.inputs['Vector'])
    return mapping


def remove_made(material):
    """Takes out the nodes a former run put in, reconnecting the shader they lit."""
    tree = material.node_tree
    made = [n for n in tree.nodes if n.name.startswith(node_prefix)]
    if not made:
        return
    add = tree.nodes.get(node_prefix + "add")
    output = next((n for n in tree.nodes if n.type == 'OUTPUT_MATERIAL' and n.is_active_output), None)
    if add and output:
        first = add.inputs[0]
        if first.is_linked:
            tree.links.new(first.links[0].from_socket, output.inputs['Surface'])
    for n in made:
        tree.nodes.remove(n)


def light_material(material, image, frames, patch, strength):
    """The material's own surface, plus the caustic light on it (tinted by its base colour where it has one)."""
    material.use_nodes = True
    tree = material.node_tree
    remove_made(material)
    output = next((n for n in tree.nodes if n.type == 'OUTPUT_MATERIAL' and n.is_active_output), None)
    if output is None:
        output = tree.nodes.new('ShaderNodeOutputMaterial')
    x, y = output.location
    mapping = tiling_node(tree.nodes, patch, (x - 900, y - 300))
    light = sequence_node(tree.nodes, image, frames, "light", (x - 650, y - 300))
    tree.links.new(mapping.outputs['Vector'], light.inputs['Vector'])
    emission = tree.nodes.new('ShaderNodeEmission')
    emission.name = emission.label = node_prefix + "emission"
    emission.location = (x - 200, y - 300)
    emission.inputs['Strength'].default_value = strength
    surface = output.inputs['Surface']
    shader = surface.links[0].from_socket if surface.is_linked else None
    base = None
    if shader is not None and 'Base Color' in shader.node.inputs:
        base = shader.node.inputs['Base Color']
    if base is not None:
        tint = tree.nodes.new('ShaderNodeMix')
        tint.name = tint.label = node_prefix + "tint"
        tint.data_type = 'RGBA'
        tint.blend_type = 'MULTIPLY'
        tint.location = (x - 400, y - 300)
        tint.inputs['Factor'].default_value = 1
        tree.links.new(light.outputs['Color'], tint.inputs[6])
        if base.is_linked:
            tree.links.new(base.links[0].from_socket, tint.inputs[7])
        else:
            tint.inputs[7].default_value = base.default_value
        tree.links.new(tint.outputs[2], emission.inputs['Color'])
    else:
        tree.links.new(light.outputs['Color'], emission.inputs['Color'])
    add = tree.nodes.new('ShaderNodeAddShader')
    add.name = add.label = node_prefix + "add"
    add.location = (x - 50, y - 150)
    if shader is not None:
        tree.links.new(shader, add.inputs[0])
    tree.links.new(emission.outputs['Emission'], add.inputs[1])
    tree.links.new(add.outputs['Shader'], surface)


def remove_water(ob):
    water = bpy.data.objects.get(ob.get(made_key + "_water", ""))
    if water is not None:
        mesh, material = water.data, water.active_material
        bpy.data.objects.remove(water)
        if mesh is not None and mesh.users == 0:
            bpy.data.meshes.remove(mesh)
        if material is not None and material.users == 0:
            bpy.data.materials.remove(material)
    if made_key + "_water" in ob:
        del ob[made_key + "_water"]


def make_water(context, ob, height, normals, frames, options):
    """A plane over the object's footprint at the water's mean surface, refracting as water does."""
    corners = [ob.matrix_world @ v.co for v in ob.data.vertices] if ob.type == 'MESH' and ob.data.vertices else [ob.location]
    low = min(c.z for c in corners)
    xs, ys = [c.x for c in corners], [c.y for c in corners]
    margin = max(max(xs) - min(xs), max(ys) - min(ys)) * 0.25 + 0.01
    x0, x1, y0, y1 = min(xs) - margin, max(xs) + margin, min(ys) - margin, max(ys) + margin
    z = low + options["depth"]
    mesh = bpy.data.meshes.new(water_name)
    mesh.from_pydata([(x0, y0, z), (x1, y0, z), (x1, y1, z), (x0, y1, z)], [], [(0, 1, 2, 3)])
    water = bpy.data.objects.new(water_name, mesh)
    context.collection.objects.link(water)
    material = bpy.data.materials.new(water_name)
    material.use_nodes = True
    tree = material.node_tree
    bsdf = tree.nodes.get("Principled BSDF")
    bsdf.inputs['Transmission'].default_value = 1
    bsdf.inputs['Roughness'].default_value = 0
    bsdf.inputs['IOR'].default_value = 1.333
    output = tree.nodes.get("Material Output")
    mapping = tiling_node(tree.nodes, options["patch"], (-1000, 0))
    normal_image = sequence_node(tree.nodes, normals, frames, "normals", (-700, -100))
    height_image = sequence_node(tree.nodes, height, frames, "height", (-700, -400))
    for node in (normal_image, height_image):
        tree.links.new(mapping.outputs['Vector'], node.inputs['Vector'])
    normal_map = tree.nodes.new('ShaderNodeNormalMap')
    normal_map.name = normal_map.label = node_prefix + "normal map"
    normal_map.location = (-400, -100)
    tree.links.new(normal_image.outputs['Color'], normal_map.inputs['Color'])
    tree.links.new(normal_map.outputs['Normal'], bsdf.inputs['Normal'])
    displacement = tree.nodes.new('ShaderNodeDisplacement')
    displacement.name = displacement.label = node_prefix + "displacement"
    displacement.location = (-200, -400)
    # The height is in metres about the mean surface.
    displacement.inputs['Midlevel'].default_value = 0
    displacement.inputs['Scale'].default_value = 1
    tree.links.new(height_image.outputs['Color'], displacement.inputs['Height'])
    tree.links.new(displacement.outputs['Displacement'], output.inputs['Displacement'])
    water.data.materials.append(material)
    ob[made_key + "_water"] = water.name
    return water


def apply_frames(context, ob, folder, options, water, temporary):
    """Loads what write_frames made and lights ob with it."""
    frames = options["frames"]
    s = context.scene.shimmerpool_caustics
    for image in [i for i in bpy.data.images if i.get(made_key) == ob.name]:
        bpy.data.images.remove(image)
    light = image_sequence(folder, light_folder, frames, 'Linear', "caustics " + ob.name)
    light[made_key] = ob.name
    if not ob.data.materials:
        ob.data.materials.append(bpy.data.materials.new(ob.name))
    for slot in ob.material_slots:
        if slot.material is not None:
            light_material(slot.material, light, frames, options["patch"], s.strength)
    remove_water(ob)
    if water:
        height = image_sequence(folder, height_folder, frames, 'Non-Color', "caustic height " + ob.name)
        normals = image_sequence(folder, normals_folder, frames, 'Non-Color', "caustic normals " + ob.name)
        for image in (height, normals):
            image[made_key] = ob.name
        make_water(context, ob, height, normals, frames, options)
    ob[made_key] = folder
    if temporary:
        return "the .blend is unsaved: the frames are in %s; save the file and run again to keep them beside it" % folder
    return None


class SHIMMERPOOL_OT_caustics(bpy.types.Operator):
    """Make a loop of caustics and light the active object with it (again: replace what was made)"""
    bl_idname = "shimmerpool.caustics"
    bl_label = "Caustics"
    bl_options = {'REGISTER', 'UNDO'}

    @classmethod
    def poll(cls, context):
        ob = context.active_object
        return ob is not None and ob.type == 'MESH'

    def prepare(self, context):
        self.ob = context.active_object
        self.keywords = caustic_options(context)
        self.water = context.scene.shimmerpool_caustics.water
        self.folder, self.temporary = frames_folder(context, self.ob)

    def finish(self, context):
        note = apply_frames(context, self.ob, self.folder, self.keywords, self.water, self.temporary)
        if note:
            self.report({'WARNING'}, note)
        self.report({'INFO'}, "caustics: %d frames of %d x %d in %s" % (self.keywords["frames"], self.keywords["size"],
                                                                       self.keywords["size"], self.folder))
        return {'FINISHED'}

    # From a script: made at once.
    def execute(self, context):
        try:
            self.prepare(context)
            write_frames(self.folder, self.keywords, self.water)
        except ValueError as e:
            self.report({'ERROR'}, str(e))
            return {'CANCELLED'}
        return self.finish(context)

    # From the panel: made in a thread, the interface live, progress in the status bar, Esc to stop.
    def invoke(self, context, _event):
        try:
            self.prepare(context)
        except ValueError as e:
            self.report({'ERROR'}, str(e))
            return {'CANCELLED'}
        # The thread touches only this plain object, never Blender's data.
        state = types.SimpleNamespace(done=0, total=self.keywords["frames"], stop=False, error=None)
        self.state = state
        folder, keywords, water = self.folder, dict(self.keywords), self.water

        def progress(done, total):
            state.done, state.total = done, total
            return not state.stop

        def work():
            try:
                write_frames(folder, keywords, water, progress)
            except Exception as e:  # handed to the modal handler, which reports it
                state.error = e

        self.thread = threading.Thread(target=work, daemon=True)
        self.thread.start()
        wm = context.window_manager
        self.timer = wm.event_timer_add(0.1, window=context.window)
        wm.progress_begin(0, state.total)
        wm.modal_handler_add(self)
        return {'RUNNING_MODAL'}

    def end(self, context):
        wm = context.window_manager
        wm.event_timer_remove(self.timer)
        wm.progress_end()
        context.workspace.status_text_set(None)

    def modal(self, context, event):
        state = self.state
        if event.type == 'ESC':
            state.stop = True
        if event.type != 'TIMER':
            return {'RUNNING_MODAL'} if self.thread.is_alive() else self.ended(context)
        if self.thread.is_alive():
            context.window_manager.progress_update(state.done)
            context.workspace.status_text_set("Caustics: %d of %d frames%s" % (
                state.done, state.total, " (stopping)" if state.stop else " (Esc to stop)"))
            return {'RUNNING_MODAL'}
        return self.ended(context)

    def ended(self, context):
        self.end(context)
        error = self.state.error
        if isinstance(error, shimmerpool.Cancelled):
            self.report({'INFO'}, "caustics stopped; nothing changed")
            return {'CANCELLED'}
        if error is not None:
            self.report({'ERROR'}, str(error))
            return {'CANCELLED'}
        return self.finish(context)


class SHIMMERPOOL_PT_caustics(bpy.types.Panel):
    bl_label = "Shimmerpool caustics"
    bl_space_type = 'VIEW_3D'
    bl_region_type = 'UI'
    bl_category = "Caustics"

    def draw(self, context):
        s = context.scene.shimmerpool_caustics
        layout = self.layout
        layout.prop(s, "preset")
        column = layout.column(align=True)
        for name in ("size", "frames", "patch", "depth", "wind_speed", "wind_dir", "amplitude"):
            column.prop(s, name)
        layout.prop(s, "use_scene_sun")
        sun = layout.column(align=True)
        sun.enabled = not s.use_scene_sun or scene_sun(context.scene) is None
        sun.prop(s, "sun_elevation")
        sun.prop(s, "sun_azimuth")
        layout.prop(s, "rgb")
        layout.prop(s, "strength")
        layout.prop(s, "water")
        layout.operator(SHIMMERPOOL_OT_caustics.bl_idname, icon='LIGHT_SUN')


classes = (ShimmerpoolSettings, SHIMMERPOOL_OT_caustics, SHIMMERPOOL_PT_caustics)


def register():
    for c in classes:
        bpy.utils.register_class(c)
    bpy.types.Scene.shimmerpool_caustics = bpy.props.PointerProperty(type=ShimmerpoolSettings)


def unregister():
    del bpy.types.Scene.shimmerpool_caustics
    for c in reversed(classes):
        bpy.utils.unregister_class(c)

# Run by docs/make-blender-picture inside Blender: the scene, the add-on's one click on the floor and on
# the object, and one frame rendered.
import math
import os
import sys

import bpy

zip_path, work, picture = sys.argv[sys.argv.index("--") + 1:]
bpy.ops.preferences.addon_install(filepath=zip_path)
bpy.ops.preferences.addon_enable(module="shimmerpool_caustics")
for ob in list(bpy.data.objects):
    bpy.data.objects.remove(ob)


def material(name, colour):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    m.node_tree.nodes["Principled BSDF"].inputs["Base Color"].default_value = colour
    return m


bpy.ops.mesh.primitive_plane_add(size=6, location=(0, 0, 0))
floor = bpy.context.active_object
floor.name = "floor"
floor.data.materials.append(material("tiles", (0.35, 0.55, 0.65, 1)))
bpy.ops.mesh.primitive_torus_add(major_radius=0.6, minor_radius=0.22, location=(0.3, 0.2, 0.22))
ring = bpy.context.active_object
ring.name = "ring"
ring.data.materials.append(material("stone", (0.8, 0.7, 0.55, 1)))
bpy.ops.object.shade_smooth()
sun = bpy.data.objects.new("sun", bpy.data.lights.new("sun", "SUN"))
sun.data.energy = 3
sun.rotation_euler = (math.radians(25), 0, math.radians(30))
bpy.context.collection.objects.link(sun)
camera = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
camera.location = (0, -5.2, 3.4)
camera.rotation_euler = (math.radians(58), 0, 0)
bpy.context.collection.objects.link(camera)
scene = bpy.context.scene
scene.camera = camera
scene.world.node_tree.nodes["Background"].inputs["Color"].default_value = (0.5, 0.65, 0.8, 1)
scene.world.node_tree.nodes["Background"].inputs["Strength"].default_value = 0.4
bpy.ops.wm.save_as_mainfile(filepath=os.path.join(work, "pool.blend"))

s = scene.shimmerpool_caustics
s.size, s.frames, s.patch, s.depth, s.wind_speed, s.strength = 512, 24, 2.0, 1.2, 5.0, 0.7
for ob, water in ((ring, False), (floor, False)):
    bpy.context.view_layer.objects.active = ob
    s.water = water
    assert bpy.ops.shimmerpool.caustics() == {"FINISHED"}

scene.render.engine = "CYCLES"
scene.cycles.samples = 48
scene.cycles.use_denoising = False
scene.cycles.device = "CPU"
scene.render.resolution_x, scene.render.resolution_y, scene.render.resolution_percentage = 800, 450, 100
scene.render.image_settings.file_format = "PNG"
scene.frame_set(5)
scene.render.filepath = picture
bpy.ops.render.render(write_still=True)

"""The add-on in Blender, headless: installed from its zip and enabled, its operator run on a plane under a
sun, the image sequence and the node tree it made, what a second run replaces, and two frames rendered
(Cycles, 1 sample, 64 x 64) that are lit and differ.

Run by run-addon-test: blender -b --factory-startup --python addon_test.py -- ZIP FOLDER
"""
import math
import os
import sys

import bpy

zip_path, folder = sys.argv[sys.argv.index("--") + 1:]
problems = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        problems.append(what)


bpy.ops.preferences.addon_install(filepath=zip_path)
bpy.ops.preferences.addon_enable(module="shimmerpool_caustics")
check(hasattr(bpy.ops, "shimmerpool") and hasattr(bpy.types.Scene, "shimmerpool_caustics"), "the add-on installs and enables")

for ob in list(bpy.data.objects):
    bpy.data.objects.remove(ob)
bpy.ops.mesh.primitive_plane_add(size=4, location=(0, 0, 0))
floor = bpy.context.active_object
floor.data.materials.append(bpy.data.materials.new("floor"))
floor.active_material.use_nodes = True
sun = bpy.data.objects.new("sun", bpy.data.lights.new("sun", "SUN"))
sun.rotation_euler = (math.radians(30), 0, math.radians(20))  # 60 degrees above the horizon
bpy.context.collection.objects.link(sun)
camera = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
camera.location = (0, 0, 6)
bpy.context.collection.objects.link(camera)
scene = bpy.context.scene
scene.camera = camera
bpy.context.view_layer.objects.active = floor
bpy.ops.wm.save_as_mainfile(filepath=os.path.join(folder, "pool.blend"))

settings = scene.shimmerpool_caustics
settings.size, settings.frames, settings.patch, settings.wind_speed = 32, 8, 1.0, 6.0
check(bpy.ops.shimmerpool.caustics() == {"FINISHED"}, "the operator runs")

tree = floor.active_material.node_tree
made = [n for n in tree.nodes if n.name.startswith("shimmerpool ")]
light = tree.nodes.get("shimmerpool light")
check(light is not None and light.image is not None, "the material reads the caustic light")
if light is not None and light.image is not None:
    user = light.image_user
    check(light.image.source == "SEQUENCE", "the light is an image sequence")
    check((user.frame_duration, user.frame_offset, user.use_cyclic) == (8, -1, True),
          "8 frames from file 00 on the first frame, cyclic (%d, %d, %s)" % (user.frame_duration, user.frame_offset, user.use_cyclic))
    check(light.image.colorspace_settings.name == "Linear", "the light is linear")
    check(light.extension == "REPEAT", "the light tiles")
    files = sorted(os.listdir(os.path.join(folder, "shimmerpool_caustics", "Plane", "light")))
    check(files[:1] == ["caust00.exr"] and len([f for f in files if f.endswith(".exr")]) == 8,
          "beside the .blend: caust00.exr ... (%s)" % ", ".join(files[:3]))
output = next(n for n in tree.nodes if n.type == "OUTPUT_MATERIAL")
surface = output.inputs["Surface"].links
check(bool(surface) and surface[0].from_node.name == "shimmerpool add", "the caustic light is added to the surface")
bsdf = tree.nodes.get("Principled BSDF")
add = tree.nodes.get("shimmerpool add")
check(add is not None and add.inputs[0].is_linked and add.inputs[0].links[0].from_node == bsdf,
      "the surface's own shader is kept")

settings.water = True
check(bpy.ops.shimmerpool.caustics() == {"FINISHED"}, "the operator runs again, with water")
again = [n for n in tree.nodes if n.name.startswith("shimmerpool ")]
check(sorted(n.name for n in again) == sorted(n.name for n in made), "a second run replaces its nodes")
check(len([i for i in bpy.data.images if i.name.startswith("caustics ")]) == 1, "and its light image")
waters = [o for o in bpy.data.objects if o.name.startswith("Shimmerpool water")]
check(len(waters) == 1, "one water plane")
if waters:
    water_tree = waters[0].active_material.node_tree
    spaces = {n.name: n.image.colorspace_settings.name for n in water_tree.nodes if n.type == "TEX_IMAGE"}
    check(spaces == {"shimmerpool normals": "Non-Color", "shimmerpool height": "Non-Color"}, "height and normals as data: %s" % spaces)
    check(water_tree.nodes["Material Output"].inputs["Displacement"].is_linked, "the height displaces")
check(bpy.ops.shimmerpool.caustics() == {"FINISHED"}, "and a third time")
check(len([o for o in bpy.data.objects if o.name.startswith("Shimmerpool water")]) == 1, "still one water plane")
for ob in [o for o in bpy.data.objects if o.name.startswith("Shimmerpool water")]:
    bpy.data.objects.remove(ob)

scene.render.engine = "CYCLES"
scene.cycles.samples = 1
scene.cycles.use_denoising = False
scene.cycles.device = "CPU"
scene.render.resolution_x = scene.render.resolution_y = 64
scene.render.resolution_percentage = 100
scene.render.image_settings.file_format = "OPEN_EXR"
renders = []
for frame in (1, 2):
    scene.frame_set(frame)
    scene.render.filepath = os.path.join(folder, "render%d.exr" % frame)
    bpy.ops.render.render(write_still=True)
    image = bpy.data.images.load(scene.render.filepath)
    renders.append(list(image.pixels))
means = [sum(p[k] for k in range(0, len(p), 4)) / (len(p) / 4) for p in renders]
check(all(m > 0.05 for m in means), "both frames are lit (mean red %.3f, %.3f)" % tuple(means))
differ = sum(abs(a - b) for a, b in zip(*renders)) / len(renders[0])
check(differ > 1e-3, "and they differ (mean difference %.4f)" % differ)

print("blender: %d problems" % len(problems))
sys.exit(1 if problems else 0)

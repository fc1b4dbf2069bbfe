# Inside Blender (blender -b --python tests/caustics/blender_normals.py -- FOLDER): renders, with Cycles, a
# plane displaced by FOLDER/h/height00.png and flat planes shaded through FOLDER/up/normal00.png and
# FOLDER/down/normal00.png as tangent-space normal maps, each under a low sun from +Y (up the image), and
# prints how each normal-mapped render correlates with the displaced one.
import bpy, json, math, os, sys

folder = sys.argv[sys.argv.index('--') + 1]


def render(mode, texture, strength, out):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.engine = 'CYCLES'
    scene.cycles.device = 'CPU'
    scene.cycles.samples = 16
    scene.cycles.use_denoising = False
    scene.render.resolution_x = scene.render.resolution_y = 96
    scene.view_settings.view_transform = 'Standard'
    scene.render.image_settings.file_format = 'OPEN_EXR'
    bpy.ops.mesh.primitive_plane_add(size=1)
    plane = bpy.context.active_object
    image = bpy.data.images.load(texture)
    image.colorspace_settings.name = 'Non-Color'
    material = bpy.data.materials.new('floor')
    material.use_nodes = True
    nodes = material.node_tree.nodes
    bsdf = nodes['Principled BSDF']
    bsdf.inputs['Roughness'].default_value = 1.0
    bsdf.inputs['Specular'].default_value = 0.0
    plane.data.materials.append(material)
    if mode == 'displaced':
        bpy.ops.object.mode_set(mode='EDIT')
        bpy.ops.mesh.subdivide(number_cuts=255)
        bpy.ops.object.mode_set(mode='OBJECT')
        t = bpy.data.textures.new('height', 'IMAGE')
        t.image = image
        m = plane.modifiers.new('displace', 'DISPLACE')
        m.texture, m.texture_coords, m.mid_level, m.strength = t, 'UV', 0.5, strength
        bpy.ops.object.shade_smooth()
    else:
        tex = nodes.new('ShaderNodeTexImage')
        tex.image = image
        normal_map = nodes.new('ShaderNodeNormalMap')
        normal_map.space = 'TANGENT'
        material.node_tree.links.new(tex.outputs['Color'], normal_map.inputs['Color'])
        material.node_tree.links.new(normal_map.outputs['Normal'], bsdf.inputs['Normal'])
    camera = bpy.data.objects.new('camera', bpy.data.cameras.new('camera'))
    camera.data.type, camera.data.ortho_scale = 'ORTHO', 1.0
    camera.location = (0, 0, 2)
    scene.collection.objects.link(camera)
    scene.camera = camera
    sun = bpy.data.objects.new('sun', bpy.data.lights.new('sun', 'SUN'))
    sun.data.energy, sun.data.angle = 3, 0
    sun.rotation_euler = (math.radians(-65), 0, 0)  # 25 degrees above the horizon, shining from +Y
    scene.collection.objects.link(sun)
    scene.render.filepath = out
    bpy.ops.render.render(write_still=True)
    pixels = bpy.data.images.load(out).pixels[:]
    return [pixels[k] for k in range(0, len(pixels), 4)]


def correlation(a, b):
    ma, mb = sum(a) / len(a), sum(b) / len(b)
    c = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    return c / math.sqrt(sum((x - ma) ** 2 for x in a) * sum((y - mb) ** 2 for y in b))


with open(os.path.join(folder, 'h', 'caustics.json')) as f:
    scale = 2 * json.load(f)['files'][0]['height_range_m']
displaced = render('displaced', os.path.join(folder, 'h', 'height00.png'), scale, os.path.join(folder, 'displaced.exr'))
for way in ('up', 'down'):
    shaded = render('mapped', os.path.join(folder, way, 'normal00.png'), 0, os.path.join(folder, way + '.exr'))
    print('normals-y %s: %.3f' % (way, correlation(displaced, shaded)))

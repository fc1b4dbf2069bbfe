# The DDS frames as a flipbook on a lit pool floor in Godot 3 (docs/make-godot-flipbook runs it): a tiled
# floor lit by a sun, the caustic frames (BC4, a file a frame, with their mip levels) cycled at the loop's
# rate and added as light on the floor, repeated 4 x 4. Writes the picture after 45 drawn frames to
# GODOT_FLIPBOOK_OUT; the frames are in GODOT_FLIPBOOK_DDS and their rate in GODOT_FLIPBOOK_FPS.
extends SceneTree

var frames = []
var material
var drawn = 0
var fps = 80.0

func _init():
	var folder = OS.get_environment("GODOT_FLIPBOOK_DDS")
	fps = float(OS.get_environment("GODOT_FLIPBOOK_FPS"))
	var dir = Directory.new()
	dir.open(folder)
	dir.list_dir_begin(true)
	var names = []
	var name = dir.get_next()
	while name != "":
		if name.ends_with(".dds"):
			names.append(name)
		name = dir.get_next()
	names.sort()
	for n in names:
		frames.append(load(folder + "/" + n))
	var shader = Shader.new()
	shader.code = """shader_type spatial;
uniform sampler2D caustics;
uniform vec4 floor_colour : hint_color;
void fragment() {
	vec2 uv = UV * 4.0;
	// Pool tiles: a grid of grout lines.
	vec2 cell = fract(uv * 4.0);
	float grout = step(0.04, cell.x) * step(0.04, cell.y);
	ALBEDO = floor_colour.rgb * mix(0.55, 1.0, grout);
	// The caustic light (its values sRGB-encoded, as the PNGs are) added to what the sun gives.
	float c = texture(caustics, uv).r;
	EMISSION = ALBEDO * pow(c, 3.0) * 1.5;
}
"""
	material = ShaderMaterial.new()
	material.shader = shader
	material.set_shader_param("floor_colour", Color(0.42, 0.66, 0.74))
	material.set_shader_param("caustics", frames[0])
	var floor_mesh = MeshInstance.new()
	var plane = PlaneMesh.new()
	plane.size = Vector2(8, 8)
	floor_mesh.mesh = plane
	floor_mesh.material_override = material
	get_root().add_child(floor_mesh)
	var sun = DirectionalLight.new()
	sun.rotation_degrees = Vector3(-55, 30, 0)
	sun.light_energy = 0.25
	get_root().add_child(sun)
	var environment = Environment.new()
	environment.background_mode = Environment.BG_COLOR
	environment.background_color = Color(0.05, 0.12, 0.18)
	environment.ambient_light_color = Color(0.2, 0.35, 0.45)
	environment.ambient_light_energy = 0.35
	var world = WorldEnvironment.new()
	world.environment = environment
	get_root().add_child(world)
	var camera = Camera.new()
	camera.translation = Vector3(0, 1.6, 3.2)
	camera.rotation_degrees = Vector3(-28, 0, 0)
	camera.fov = 60
	get_root().add_child(camera)
	camera.make_current()
	connect("idle_frame", self, "_on_idle_frame")

func _on_idle_frame():
	drawn += 1
	# The loop plays at its own rate whatever the drawing's: frame number from the time shown.
	var shown = int(drawn / 60.0 * fps) % frames.size()
	material.set_shader_param("caustics", frames[shown])
	if drawn == 45:
		var image = get_root().get_texture().get_data()
		image.flip_y()
		image.save_png(OS.get_environment("GODOT_FLIPBOOK_OUT"))
		quit()

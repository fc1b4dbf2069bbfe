extends SceneTree
# Plays a caustics sheet on a lit plane with the Godot shader of docs/flipbook.md, and saves what the camera
# sees after some frames. Run: godot3 -s godot_flipbook.gd --args DOC SHEET OUT
var frames_left = 30
var view
var out
func _init():
	var args = OS.get_cmdline_args()
	var at = args.size()
	for i in range(args.size()):
		if args[i] == "--args":
			at = i + 1
	if at + 3 > args.size():
		print("usage: --args DOC SHEET OUT")
		quit()
		return
	out = args[at + 2]
	var doc = File.new()
	doc.open(args[at], File.READ)
	var text = doc.get_as_text()
	doc.close()
	var start = text.find("```glsl\n", text.find("## Godot 3")) + 8
	var shader = Shader.new()
	shader.code = text.substr(start, text.find("```", start) - start)
	var img = Image.new()
	img.load(args[at + 1])
	var tex = ImageTexture.new()
	tex.create_from_image(img, Texture.FLAG_FILTER | Texture.FLAG_MIPMAPS)
	var mat = ShaderMaterial.new()
	mat.shader = shader
	mat.set_shader_param("sheet", tex)
	var plane = MeshInstance.new()
	var mesh = PlaneMesh.new()
	mesh.size = Vector2(8, 8)
	plane.mesh = mesh
	plane.material_override = mat
	view = Viewport.new()
	view.size = Vector2(320, 180)
	view.render_target_update_mode = Viewport.UPDATE_ALWAYS
	view.render_target_v_flip = true
	root.add_child(view)
	view.add_child(plane)
	var camera = Camera.new()
	camera.translation = Vector3(0, 3, 5)
	camera.rotation_degrees = Vector3(-35, 0, 0)
	view.add_child(camera)
	camera.current = true
	var light = DirectionalLight.new()
	light.rotation_degrees = Vector3(-60, 30, 0)
	view.add_child(light)
	connect("idle_frame", self, "_on_frame")
func _on_frame():
	frames_left -= 1
	if frames_left == 0:
		view.get_texture().get_data().save_png(out)
		quit()

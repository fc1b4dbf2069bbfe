# Loads the DDS frames a test wrote, as a Godot 3 project loads a texture, and writes what Godot holds:
# each texture's size, format and mip levels on standard output, and level 0 as the GPU samples it (drawn
# texel for texel into a viewport of its size) as raw RGBA8 beside the file (NAME.rgba). The folder is in
# GODOT_DDS_WORK. (Image.decompress() of Debian's Godot 3.2.3 decodes BC4 and BC5 wrongly, as BC1.)
extends SceneTree

const names = ["light/caust00.dds", "normals/normal00.dds"]
var work = OS.get_environment("GODOT_DDS_WORK")
var viewports = []
var frames = 0

func _init():
	var shader = Shader.new()
	shader.code = "shader_type canvas_item;\nvoid fragment() { COLOR = vec4(textureLod(TEXTURE, UV, 0.0).rg, 0.0, 1.0); }"
	for name in names:
		var texture = load(work + "/" + name)
		if texture == null:
			print("not loaded: ", name)
			viewports.append(null)
			continue
		var image = texture.get_data()
		# Godot 3 gives no count of an image's levels: the blocks' bytes say it (BC4 8 a block, BC5 16).
		var block = 8 if image.get_format() == Image.FORMAT_RGTC_R else 16
		var levels = 0
		var held = 0
		var side = image.get_width()
		while held < image.get_data().size():
			held += int(max(1, (side + 3) / 4)) * int(max(1, (side + 3) / 4)) * block
			levels += 1
			side = int(max(1, side / 2))
		print("loaded ", name, ": ", image.get_width(), " x ", image.get_height(), ", format ", image.get_format(),
			", levels ", levels, ", flags ", texture.get_flags())
		texture.flags = Texture.FLAG_MIPMAPS | Texture.FLAG_REPEAT  # nearest: each texel as stored
		var viewport = Viewport.new()
		viewport.size = Vector2(image.get_width(), image.get_height())
		viewport.usage = Viewport.USAGE_2D
		viewport.hdr = false
		viewport.render_target_update_mode = Viewport.UPDATE_ALWAYS
		var sprite = Sprite.new()
		sprite.centered = false
		sprite.texture = texture
		sprite.material = ShaderMaterial.new()
		sprite.material.shader = shader
		viewport.add_child(sprite)
		get_root().add_child(viewport)
		viewports.append(viewport)
	connect("idle_frame", self, "_on_idle_frame")

# A few frames drawn, each viewport's picture is read back (bottom row first, so flipped) and written.
func _on_idle_frame():
	frames += 1
	if frames < 3:
		return
	for k in range(names.size()):
		if viewports[k] == null:
			continue
		var image = viewports[k].get_texture().get_data()
		image.flip_y()
		image.convert(Image.FORMAT_RGBA8)
		var out = File.new()
		out.open(work + "/" + names[k] + ".rgba", File.WRITE)
		out.store_buffer(image.get_data())
		out.close()
	quit()

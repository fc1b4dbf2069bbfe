extends SceneTree
# What Godot 3 reads from each file named after --files: a PNG through Image.load, a DDS through load() as
# the texture an engine gets. Prints per file "file PATH WIDTH HEIGHT FORMAT MIPMAPS" and then one line
# "texels" of every texel's red, green, blue and alpha as 0..1 (a compressed texture decompressed first).
# Run: godot3 --no-window -s godot_read.gd --files FILE...
func _init():
	var args = OS.get_cmdline_args()
	var first = args.size()
	for i in range(args.size()):
		if args[i] == "--files":
			first = i + 1
	for i in range(first, args.size()):
		var path = args[i]
		var img = null
		if path.ends_with(".dds"):
			var texture = load(path)
			if texture != null:
				img = texture.get_data()
		else:
			img = Image.new()
			if img.load(path) != OK:
				img = null
		if img == null:
			print("file ", path, " unread")
			continue
		var mipmaps = 1 if img.has_mipmaps() else 0
		var stored = img.get_data().size()
		print("file ", path, " ", img.get_width(), " ", img.get_height(), " ", img.get_format(), " ", mipmaps, " ", stored)
		if img.is_compressed():
			print("raw ", img.get_data().hex_encode())
			continue
		img.lock()
		var line = PoolStringArray()
		for y in range(img.get_height()):
			for x in range(img.get_width()):
				var c = img.get_pixel(x, y)
				line.append("%.6f %.6f %.6f %.6f" % [c.r, c.g, c.b, c.a])
		img.unlock()
		print("texels ", line.join(" "))
	quit()

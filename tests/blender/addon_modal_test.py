"""The add-on's operator as the panel's button starts it, in Blender with a window (on Xvfb): it runs in a
thread while Blender's event loop goes on, finishes by itself, and one undo takes back what it made.

Run by run-addon-test: blender --factory-startup --python addon_modal_test.py -- ZIP FOLDER; the outcome
is FOLDER/outcome ("ok", or what failed).
"""
import os
import sys
import threading

import bpy

zip_path, folder = sys.argv[sys.argv.index("--") + 1:]
bpy.ops.preferences.addon_install(filepath=zip_path)
bpy.ops.preferences.addon_enable(module="shimmerpool_caustics")
bpy.ops.wm.save_as_mainfile(filepath=os.path.join(folder, "modal.blend"))
cube = bpy.data.objects["Cube"]
bpy.context.view_layer.objects.active = cube
settings = bpy.context.scene.shimmerpool_caustics
settings.size, settings.frames = 128, 64
ticks = []

# The work is held until the event loop has ticked twice since the operator started, so that what is checked
# does not hang on how long the frames take (a fast machine made them before the second tick). An operator
# that did the work in the event loop itself would stop the ticks: its work waits in vain, and that is noted.
addon = sys.modules["shimmerpool_caustics"]
write_frames = addon.write_frames
ticked = threading.Event()
stood_still = []


def held_write_frames(*args, **kwargs):
    if not ticked.wait(30):
        stood_still.append(True)
    return write_frames(*args, **kwargs)


addon.write_frames = held_write_frames


def finish(outcome):
    with open(os.path.join(folder, "outcome"), "w") as f:
        f.write(outcome)
    bpy.ops.wm.quit_blender()


def in_view(call):
    window = bpy.context.window_manager.windows[0]
    area = next(a for a in window.screen.areas if a.type == 'VIEW_3D')
    with bpy.context.temp_override(window=window, area=area):
        return call()


def guarded(step):
    """A timer's step; an exception ends the test with it rather than leaving Blender open."""
    def run():
        try:
            return step()
        except Exception as e:
            return finish("%s: %s" % (type(e).__name__, e))
    return run


def start():
    ticks.clear()  # counted from the operator's start
    started = in_view(lambda: bpy.ops.shimmerpool.caustics('INVOKE_DEFAULT'))
    if started != {'RUNNING_MODAL'}:
        finish("the operator did not run in the background: %s" % started)
    return None


def watch():
    ticks.append(1)
    cube = bpy.data.objects["Cube"]  # undo makes Blender's data anew: looked up by name each time
    if cube.active_material is not None and cube.active_material.node_tree.nodes.get("shimmerpool light"):
        if len(ticks) < 2 or stood_still:
            return finish("the loop was made while Blender's event loop stood still")
        in_view(lambda: bpy.ops.ed.undo())
        cube = bpy.data.objects["Cube"]
        light = cube.active_material.node_tree.nodes.get("shimmerpool light") if cube.active_material else None
        return finish("ok" if light is None else "undo left the caustic light in place")
    if len(ticks) >= 2:
        ticked.set()
    if len(ticks) > 600:
        return finish("the operator did not finish in a minute")
    return 0.1


bpy.app.timers.register(guarded(start), first_interval=0.5)
bpy.app.timers.register(guarded(watch), first_interval=0.6)

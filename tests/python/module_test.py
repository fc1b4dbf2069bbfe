"""The Python module against the tool it wraps: the same light as the tool's OpenEXR files, the same files
byte for byte, the tool's refusals and warnings in its words, the GIL free while frames are made, and a
stopped write that leaves nothing.

Usage: python3 module_test.py TOOL   (with the built module on PYTHONPATH; TOOL: the built shimmerpool-assets)
"""
import os
import subprocess
import sys
import tempfile
import threading
import unittest
import warnings

import numpy as np

import shimmerpool

tool = None


def run_tool(args, cwd):
    return subprocess.run([tool] + args, cwd=cwd, capture_output=True, text=True)


def exr_samples(path):
    """The samples of an OpenEXR file, (height, width, channels), as OpenImageIO reads them."""
    text = subprocess.run(["oiiotool", "--dumpdata:empty=0", path], capture_output=True, text=True, check=True).stdout
    rows = {}
    for line in text.splitlines()[1:]:
        place, values = line.split(":")
        x, y = (int(v) for v in place.strip()[len("Pixel ("):-1].split(","))
        rows.setdefault(y, {})[x] = [float(v) for v in values.split()]
    return np.array([[rows[y][x] for x in sorted(rows[y])] for y in sorted(rows)], dtype=np.float32)


def files_of(folder):
    out = {}
    for base, _dirs, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = f.read()
    return out


class ModuleTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def test_the_light_is_the_tools_openexr_light_before_its_rounding(self):
        for rgb in (False, True):
            with self.subTest(rgb=rgb):
                options = {"size": 16, "frames": 3, "wind_speed": 7, "sun_elevation": 40, "rgb": rgb}
                light = shimmerpool.caustic_frames(**options)
                self.assertEqual(light.dtype, np.float32)
                self.assertEqual(light.shape, (3, 16, 16, 3) if rgb else (3, 16, 16))
                folder = os.path.join(self.tmp, "rgb" if rgb else "grey")
                args = ["--size", "16", "--frames", "3", "--wind-speed", "7", "--sun-elevation", "40", "--exr", folder]
                self.assertEqual(run_tool(args + (["--rgb"] if rgb else []), self.tmp).returncode, 0)
                for f in range(3):
                    samples = exr_samples(os.path.join(folder, "caust%02d.exr" % f))
                    mine = light[f].reshape(16, 16, -1).astype(np.float16).astype(np.float32)
                    np.testing.assert_array_equal(mine, samples, "frame %d" % f)
                # The surface of the same sea: unit normals, heights about the mean.
                height, normals = shimmerpool.surface(**{k: v for k, v in options.items() if k != "rgb"})
                self.assertEqual(height.shape, (3, 16, 16))
                np.testing.assert_allclose(np.linalg.norm(normals, axis=-1), 1, atol=1e-6)
                self.assertTrue((normals[..., 2] > 0).all())
                self.assertLess(abs(height.mean()), np.abs(height).max())

    def test_write_gives_the_tools_files_byte_for_byte(self):
        cases = [
            (["--size", "16", "--frames", "3", "--rgb", "--png", "p", "--sheet", "s.png", "--exr", "e", "--height", "h",
              "--normals", "n", "--surface-format", "exr", "--verbatim"],
             dict(size=16, frames=3, rgb=True, png="p", sheet="s.png", exr="e", height="h", normals="n",
                  surface_format="exr", rle=False), None),
            (["--size", "32", "--tile-size", "16", "--mesh-rings", "20", "set"], dict(size=32, tile_size=16, mesh_rings=20), "set"),
        ]
        for k, (args, options, folder) in enumerate(cases):
            with self.subTest(args=" ".join(args)):
                by_tool, by_module = os.path.join(self.tmp, "tool%d" % k), os.path.join(self.tmp, "module%d" % k)
                os.makedirs(by_tool)
                os.makedirs(by_module)
                said = run_tool(args, by_tool)
                self.assertEqual(said.returncode, 0, said.stderr)
                cwd = os.getcwd()
                os.chdir(by_module)
                try:
                    wrote = shimmerpool.write(folder, **options)
                finally:
                    os.chdir(cwd)
                self.assertEqual(["shimmerpool-assets: " + line for line in wrote], said.stdout.splitlines())
                tool_files, module_files = files_of(by_tool), files_of(by_module)
                self.assertEqual(sorted(module_files), sorted(tool_files))
                for name in tool_files:
                    self.assertEqual(module_files[name], tool_files[name], name)

    def test_refusals_and_warnings_are_the_tools_words(self):
        cases = [  # keywords, the tool's arguments
            (dict(size=9999), ["--size", "9999"]),
            (dict(wind_speed=float("nan")), ["--wind-speed", "nan"]),
            (dict(light="bright"), ["--light", "bright"]),
            (dict(depth=0.05, amplitude=10, wind_speed=30), ["--depth", "0.05", "--amplitude", "10", "--wind-speed", "30"]),
        ]
        for keywords, args in cases:
            with self.subTest(args=" ".join(args)):
                said = run_tool(args + ["--png", "p"], self.tmp)
                self.assertNotEqual(said.returncode, 0)
                words = said.stderr.splitlines()[-2 if said.returncode == 2 else -1]
                with self.assertRaises(ValueError) as refused:
                    shimmerpool.caustic_frames(**keywords)
                self.assertEqual("shimmerpool-assets: error: " + str(refused.exception), words)
        said = run_tool(["--frames", "2", "--loop", "10", "--size", "16", "--png", "p"], self.tmp)
        with warnings.catch_warnings(record=True) as heard:
            warnings.simplefilter("always")
            shimmerpool.caustic_frames(frames=2, loop=10, size=16)
        self.assertEqual(["shimmerpool-assets: warning: " + str(w.message) for w in heard],
                         [l for l in said.stderr.splitlines() if ": warning: " in l])
        with self.assertRaises(TypeError):
            shimmerpool.caustic_frames(png="p")
        with self.assertRaises(ValueError):
            shimmerpool.write(mesh="model.obj")

    def test_another_thread_runs_while_frames_are_made(self):
        # Between one frame's progress call and the next the frames are made in C++; the other thread runs
        # then only if the GIL is free. Tried until seen, a few times.
        count = [0]
        stop = threading.Event()

        def spin():
            while not stop.is_set():
                count[0] += 1

        spinner = threading.Thread(target=spin)
        spinner.start()
        ran_between = False
        try:
            for _ in range(20):
                marks = []
                shimmerpool.caustic_frames(size=128, frames=8, progress=lambda d, t: marks.append(count[0]) or True)
                ran_between = any(b > a + 1 for a, b in zip(marks, marks[1:]))
                if ran_between:
                    break
        finally:
            stop.set()
            spinner.join()
        self.assertTrue(ran_between, "the other thread never ran between two frames")

    def test_a_stopped_write_leaves_nothing_and_says_so(self):
        cwd = os.getcwd()
        os.chdir(self.tmp)
        try:
            with self.assertRaises(shimmerpool.Cancelled):
                shimmerpool.write(png="p", exr="e", size=32, frames=8, progress=lambda done, total: done < 2)

            def fail(done, total):
                raise KeyError("stop here")

            with self.assertRaises(KeyError):
                shimmerpool.write(png="p", size=32, frames=8, progress=fail)
        finally:
            os.chdir(cwd)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_help_lists_the_options_with_their_units_and_defaults(self):
        text = shimmerpool.caustic_frames.__doc__
        self.assertIn("wind_speed=V\n      wind speed in m/s (default 3; 0.5 to 30)", text)
        self.assertNotIn("png=", text)
        self.assertIn("png=DIR", shimmerpool.write.__doc__)


if __name__ == "__main__":
    tool = os.path.abspath(sys.argv.pop(1))
    unittest.main()

// The pool in 3-D (WebGL): a tiled floor at the set's depth lit by the caustic frame, repeated at its patch
// size, and the water's surface above it from the frame's heights and slopes; dragged to orbit, wheeled or
// pinched to come closer. pool_view(canvas) is null where the browser has no WebGL, and the page keeps its
// 2-D view.
'use strict';

// eslint-disable-next-line no-unused-vars
function pool_view(canvas) {
  const gl = canvas.getContext('webgl', { antialias: true }) || canvas.getContext('experimental-webgl');
  if (!gl) return null;

  const floor_vs = `
attribute vec3 a_pos;
uniform mat4 u_view;
varying vec3 v_pos;
void main() { v_pos = a_pos; gl_Position = u_view * vec4(a_pos, 1.0); }`;
  // Tiles 0.25 m across with light grout; the floor takes the caustics, the walls a dimmer sky.
  const floor_fs = `
precision mediump float;
uniform sampler2D u_light;
uniform float u_patch, u_depth;
varying vec3 v_pos;
void main() {
  bool floor_side = v_pos.y < -u_depth + 0.001;
  vec2 at = floor_side ? v_pos.xz : vec2(v_pos.x + v_pos.z, v_pos.y);
  vec2 t = at / 0.25, f = fract(t);
  float inside = step(0.04, f.x) * step(f.x, 0.96) * step(0.04, f.y) * step(f.y, 0.96);
  vec3 tile = mod(floor(t.x) + floor(t.y), 2.0) < 0.5 ? vec3(0.25, 0.56, 0.72) : vec3(0.29, 0.60, 0.76);
  vec3 colour = mix(vec3(0.78, 0.85, 0.86), tile, inside);
  vec3 light = floor_side ? texture2D(u_light, fract(v_pos.xz / u_patch)).rgb : vec3(0.35);
  gl_FragColor = vec4(colour * (0.3 + 0.9 * light), 1.0);
}`;
  const water_vs = `
attribute vec3 a_pos;
attribute vec3 a_normal;
uniform mat4 u_view;
varying vec3 v_pos, v_normal;
void main() { v_pos = a_pos; v_normal = a_normal; gl_Position = u_view * vec4(a_pos, 1.0); }`;
  // Fresnel's reflection of the sky and the sun against what the surface lets through.
  const water_fs = `
precision mediump float;
uniform vec3 u_eye, u_sun;
varying vec3 v_pos, v_normal;
void main() {
  vec3 n = normalize(v_normal), v = normalize(u_eye - v_pos);
  float c = clamp(dot(n, v), 0.0, 1.0);
  float fresnel = 0.02 + 0.98 * pow(1.0 - c, 5.0);
  vec3 sky = mix(vec3(0.75, 0.86, 0.95), vec3(0.35, 0.55, 0.85), clamp(reflect(-v, n).y, 0.0, 1.0));
  float sun = pow(max(dot(reflect(-v, n), u_sun), 0.0), 400.0) * 4.0;
  vec3 colour = mix(vec3(0.05, 0.25, 0.32), sky, fresnel) + vec3(sun);
  gl_FragColor = vec4(colour, clamp(0.25 + fresnel + sun, 0.0, 1.0));
}`;

  function program(vs, fs) {
    const p = gl.createProgram();
    for (const [type, text] of [[gl.VERTEX_SHADER, vs], [gl.FRAGMENT_SHADER, fs]]) {
      const s = gl.createShader(type);
      gl.shaderSource(s, text);
      gl.compileShader(s);
      if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
      gl.attachShader(p, s);
    }
    gl.linkProgram(p);
    if (!gl.getProgramParameter(p, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(p));
    return p;
  }
  let floor_program, water_program;
  try {
    floor_program = program(floor_vs, floor_fs);
    water_program = program(water_vs, water_fs);
  } catch (e) {
    return null;
  }

  const light = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, light);
  // Any size: no mipmaps, clamped (the shader repeats it), so that WebGL 1 takes sizes that are not powers of 2.
  for (const [k, v] of [[gl.TEXTURE_MIN_FILTER, gl.LINEAR], [gl.TEXTURE_MAG_FILTER, gl.LINEAR], [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE],
    [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]]) gl.texParameteri(gl.TEXTURE_2D, k, v);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array([0, 0, 0, 255]));

  const grid = 96;  // water vertices along a side
  const floor_buffer = gl.createBuffer(), water_buffer = gl.createBuffer(), index_buffer = gl.createBuffer();
  const water = new Float32Array(grid * grid * 6);
  const indices = new Uint16Array((grid - 1) * (grid - 1) * 6);
  for (let y = 0, k = 0; y < grid - 1; y++)
    for (let x = 0; x < grid - 1; x++, k += 6) {
      const a = y * grid + x;
      indices.set([a, a + 1, a + grid, a + 1, a + grid + 1, a + grid], k);
    }
  gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, index_buffer);
  gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, indices, gl.STATIC_DRAW);

  // The scene: a pool two patches across; the camera orbits its middle.
  const state = { patch: 1, depth: 1, sun: [0, 1, 0], azimuth: 0.6, elevation: 0.75, distance: 3.2, running: false,
    frames: [], surface: null, size: 0 };
  let floor_count = 0;

  function set_scene(patch, depth) {
    if (patch === state.patch && depth === state.depth && floor_count) return;
    state.patch = patch;
    state.depth = depth;
    const h = patch, d = -depth, top = 0.05;
    // The floor and four walls, each two triangles.
    const quads = [
      [[-h, d, -h], [h, d, -h], [h, d, h], [-h, d, h]],
      [[-h, d, -h], [-h, top, -h], [h, top, -h], [h, d, -h]],
      [[h, d, -h], [h, top, -h], [h, top, h], [h, d, h]],
      [[h, d, h], [h, top, h], [-h, top, h], [-h, d, h]],
      [[-h, d, h], [-h, top, h], [-h, top, -h], [-h, d, -h]],
    ];
    // Each face wound to face the pool's middle, so that culling its back drops the walls between the
    // camera and the floor: the pool is seen cut away, from outside.
    const v = [], middle = [0, d / 2, 0];
    const sub = (p, q) => [p[0] - q[0], p[1] - q[1], p[2] - q[2]];
    for (const quad of quads) {
      const [a, b, c] = quad, u = sub(b, a), w = sub(c, a), to_middle = sub(middle, a);
      const n = [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]];
      const [p0, p1, p2, p3] = n[0] * to_middle[0] + n[1] * to_middle[1] + n[2] * to_middle[2] > 0 ? quad : quad.slice().reverse();
      v.push(...p0, ...p1, ...p2, ...p0, ...p2, ...p3);
    }
    gl.bindBuffer(gl.ARRAY_BUFFER, floor_buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array(v), gl.STATIC_DRAW);
    floor_count = v.length / 3;
    state.distance = Math.max(state.distance, 1.5 * patch);
  }

  // The water from the frame's surface: heights and slopes at the texel under each vertex.
  function set_water(surface, size) {
    const h = state.patch, n = size * size;
    for (let y = 0, k = 0; y < grid; y++)
      for (let x = 0; x < grid; x++, k += 6) {
        const px = -h + 2 * h * x / (grid - 1), pz = -h + 2 * h * y / (grid - 1);
        const tx = Math.floor(((px / h + 1) % 1) * size) % size, ty = Math.floor(((pz / h + 1) % 1) * size) % size;
        const t = ty * size + tx;
        const height = surface ? surface[t] : 0, sx = surface ? surface[n + t] : 0, sy = surface ? surface[2 * n + t] : 0;
        const len = Math.hypot(sx, 1, sy);
        water.set([px, height, pz, -sx / len, 1 / len, -sy / len], k);
      }
    gl.bindBuffer(gl.ARRAY_BUFFER, water_buffer);
    gl.bufferData(gl.ARRAY_BUFFER, water, gl.DYNAMIC_DRAW);
  }
  set_scene(1, 1);
  set_water(null, 1);

  function matrix() {
    const w = canvas.width, h = canvas.height, f = 1 / Math.tan(Math.PI / 8), near = 0.05, far = 100;
    const ce = Math.cos(state.elevation), centre = [0, -state.depth / 2, 0];
    const eye = [centre[0] + state.distance * ce * Math.sin(state.azimuth), centre[1] + state.distance * Math.sin(state.elevation),
      centre[2] + state.distance * ce * Math.cos(state.azimuth)];
    const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
    const unit = (a) => { const l = Math.hypot(...a); return [a[0] / l, a[1] / l, a[2] / l]; };
    const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
    const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const z = unit(sub(eye, centre)), x = unit(cross([0, 1, 0], z)), y = cross(z, x);
    // Column-major: the projection times the view.
    const view = [x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0, -dot(x, eye), -dot(y, eye), -dot(z, eye), 1];
    const proj = [f * h / w, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) / (near - far), -1, 0, 0, 2 * far * near / (near - far), 0];
    const out = new Float32Array(16);
    for (let c = 0; c < 4; c++)
      for (let r = 0; r < 4; r++) {
        let s = 0;
        for (let k = 0; k < 4; k++) s += proj[k * 4 + r] * view[c * 4 + k];
        out[c * 4 + r] = s;
      }
    return { out, eye };
  }

  function render() {
    const side = Math.min(1024, Math.max(64, Math.round(api.shown_side * (window.devicePixelRatio || 1))));
    if (canvas.width !== side) canvas.width = canvas.height = side;
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.clearColor(0.8, 0.88, 0.93, 1);
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
    gl.enable(gl.DEPTH_TEST);
    const { out, eye } = matrix();
    gl.useProgram(floor_program);
    gl.uniformMatrix4fv(gl.getUniformLocation(floor_program, 'u_view'), false, out);
    gl.uniform1f(gl.getUniformLocation(floor_program, 'u_patch'), state.patch);
    gl.uniform1f(gl.getUniformLocation(floor_program, 'u_depth'), state.depth);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, light);
    gl.uniform1i(gl.getUniformLocation(floor_program, 'u_light'), 0);
    gl.bindBuffer(gl.ARRAY_BUFFER, floor_buffer);
    const fp = gl.getAttribLocation(floor_program, 'a_pos');
    gl.enableVertexAttribArray(fp);
    gl.vertexAttribPointer(fp, 3, gl.FLOAT, false, 12, 0);
    gl.enable(gl.CULL_FACE);
    gl.drawArrays(gl.TRIANGLES, 0, floor_count);
    gl.disable(gl.CULL_FACE);
    gl.disableVertexAttribArray(fp);

    gl.useProgram(water_program);
    gl.uniformMatrix4fv(gl.getUniformLocation(water_program, 'u_view'), false, out);
    gl.uniform3fv(gl.getUniformLocation(water_program, 'u_eye'), eye);
    gl.uniform3fv(gl.getUniformLocation(water_program, 'u_sun'), state.sun);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
    gl.bindBuffer(gl.ARRAY_BUFFER, water_buffer);
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, index_buffer);
    const wp = gl.getAttribLocation(water_program, 'a_pos'), wn = gl.getAttribLocation(water_program, 'a_normal');
    gl.enableVertexAttribArray(wp);
    gl.enableVertexAttribArray(wn);
    gl.vertexAttribPointer(wp, 3, gl.FLOAT, false, 24, 0);
    gl.vertexAttribPointer(wn, 3, gl.FLOAT, false, 24, 12);
    gl.drawElements(gl.TRIANGLES, indices.length, gl.UNSIGNED_SHORT, 0);
    gl.disableVertexAttribArray(wp);
    gl.disableVertexAttribArray(wn);
    gl.disable(gl.BLEND);

    // Frames drawn in the last second, for the page's readout and its measures.
    const now = performance.now();
    state.frames.push(now);
    while (state.frames[0] < now - 1000) state.frames.shift();
    document.body.dataset.poolFps = String(state.frames.length);
    document.body.dataset.poolFramesDrawn = String(Number(document.body.dataset.poolFramesDrawn || 0) + 1);
  }

  // Drawn when something changed (a frame came, the view turned), at most once an animation frame: the
  // workers that make the frames share the processors with it.
  let changed = true, render_ms = 0;
  function tick() {
    if (!state.running) return;
    if (changed) {
      changed = false;
      const start = performance.now();
      render();
      gl.finish();
      render_ms = 0.9 * render_ms + 0.1 * (performance.now() - start);
      document.body.dataset.poolRenderMs = render_ms.toFixed(1);
    }
    requestAnimationFrame(tick);
  }

  // Orbit with one pointer, zoom with two (a pinch) or the wheel.
  const pointers = new Map();
  let pinch = 0;
  canvas.addEventListener('pointerdown', (e) => {
    canvas.setPointerCapture(e.pointerId);
    pointers.set(e.pointerId, [e.clientX, e.clientY]);
    if (pointers.size === 2) pinch = Math.hypot(...[...pointers.values()].reduce((a, b) => [a[0] - b[0], a[1] - b[1]]));
  });
  canvas.addEventListener('pointermove', (e) => {
    const was = pointers.get(e.pointerId);
    if (!was) return;
    pointers.set(e.pointerId, [e.clientX, e.clientY]);
    changed = true;
    if (pointers.size === 1) {
      state.azimuth -= (e.clientX - was[0]) * 0.01;
      state.elevation = Math.min(1.5, Math.max(0.08, state.elevation + (e.clientY - was[1]) * 0.01));
    } else if (pointers.size === 2) {
      const now = Math.hypot(...[...pointers.values()].reduce((a, b) => [a[0] - b[0], a[1] - b[1]]));
      if (pinch > 0 && now > 0) zoom(pinch / now);
      pinch = now;
    }
  });
  const up = (e) => { pointers.delete(e.pointerId); pinch = 0; };
  canvas.addEventListener('pointerup', up);
  canvas.addEventListener('pointercancel', up);
  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    zoom(Math.exp(e.deltaY * 0.001));
  }, { passive: false });
  function zoom(by) {
    changed = true;
    state.distance = Math.min(20 * state.patch, Math.max(0.3 * state.patch, state.distance * by));
  }

  const api = {
    shown_side: 512,  // the canvas's width on the page, which the page tells as it changes
    // A frame from the page's workers, with its surface when it holds one.
    show(msg, scene) {
      set_scene(scene.patch, scene.depth);
      const e = scene.elevation * Math.PI / 180, a = scene.azimuth * Math.PI / 180;
      state.sun = [Math.cos(e) * Math.cos(a), Math.sin(e), Math.cos(e) * Math.sin(a)];
      gl.bindTexture(gl.TEXTURE_2D, light);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, msg.size, msg.size, 0, gl.RGBA, gl.UNSIGNED_BYTE, msg.pixels);
      changed = true;
      if (msg.surface) {
        set_water(msg.surface, msg.size);
        document.body.dataset.poolSurface = 'yes';
      }
    },
    start() {
      if (state.running) return;
      state.running = true;
      changed = true;
      requestAnimationFrame(tick);
    },
    stop() { state.running = false; },
    // What is drawn now: a hash of the pixels and how many grey levels they span (for the page's tests).
    sample() {
      render();
      const d = new Uint8Array(canvas.width * canvas.height * 4);
      gl.readPixels(0, 0, canvas.width, canvas.height, gl.RGBA, gl.UNSIGNED_BYTE, d);
      let hash = 2166136261, lo = 255, hi = 0;
      for (let k = 0; k < d.length; k += 4) {
        hash = Math.imul(hash ^ d[k] ^ (d[k + 1] << 8), 16777619) >>> 0;
        lo = Math.min(lo, d[k + 1]);
        hi = Math.max(hi, d[k + 1]);
      }
      return { hash, levels: hi - lo };
    },
    view: state,
  };
  return api;
}

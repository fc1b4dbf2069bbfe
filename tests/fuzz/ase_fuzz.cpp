// Arbitrary text through the ASE reader and then the mesh drawing (into the recording GL).
#include "model/ase_reader.h"
#include "model/mesh_store.h"
#include "render/mesh_draw.h"
#include "tests/model/count_guard.h"
#include "tests/seam/fake_gl.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {
struct mesh_stopped {};
} // namespace

// The reader's ways of ending the process (a second mesh, no memory) end just this input here.
void mesh_exit(int) { throw mesh_stopped{}; }

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The count lines would only slow the fuzzer down.
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (!counts_within(text, 5000))
        return 0;
    clear_mesh_store();
    mesh_reader = mesh_reader_state{};
    try {
        parse_mesh_text(text.data(), text.size());
    } catch (const mesh_stopped &) {
    }
    fake_reset();
    paint_mesh();
    return 0;
}
